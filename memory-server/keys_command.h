#pragma once
// `tavrin-memory-server keys add|list|revoke`: the scoped keys of a PostgreSQL database
// (key_store.h), managed from the command line on the database the servers use.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::memory_server {

struct StoredKey;

enum class KeysAction { Add, List, Revoke };

struct KeysCommand {
  KeysAction action = KeysAction::List;
  std::string owner;
  std::vector<std::string> read;   // namespace patterns (access.h)
  std::vector<std::string> write;
  std::string db;  // empty: TAVRIN_MEMORY_DB
  std::int64_t key_id = 0;
  bool help = false;
};

struct ParsedKeysCommand {
  KeysCommand command;
  std::string error;  // not empty: the command line is wrong
};

// The words after `keys`.
ParsedKeysCommand parse_keys_command(const std::vector<std::string>& args);

extern const char* const keys_usage_text;

// One line per key: id, owner, the key's first characters, its patterns, when it was made, and
// whether it is revoked. Times in UTC.
std::string format_key_table(const std::vector<StoredKey>& keys);

// Runs the words after `keys`; `env_db` is TAVRIN_MEMORY_DB (may be null). The new key alone goes
// to standard output, once; everything else to standard error. Returns the exit status.
int run_keys_command(const std::vector<std::string>& args, const char* env_db);

}  // namespace tavrin::memory_server
