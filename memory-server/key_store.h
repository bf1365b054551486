#pragma once
// Scoped API keys, kept in a PostgreSQL database (a SQLite store answers every call with an
// error: it keeps its one local key in a file, keys.h). Each key has an owner and the namespaces
// it may read and write (access.h). A key is stored only as its HMAC-SHA256 under a secret that
// the schema's migration makes once, in the database (key_secret); the clear key is returned once,
// when it is made. The audit table records who wrote and who deleted what.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tavrin::memory_server {

struct StoredKey {
  std::int64_t key_id = 0;
  std::string owner;
  std::string hint;  // the key's first characters, to tell keys apart in a list
  std::vector<std::string> read;   // namespace patterns (access.h)
  std::vector<std::string> write;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> revoked_at;
};

struct NewKey {
  std::int64_t key_id = 0;
  std::string key;  // shown once
};

Result<NewKey> add_key(Store& store, const std::string& owner, const std::vector<std::string>& read,
                       const std::vector<std::string>& write, std::int64_t now_ms);

// Every key, revoked ones too, in the order they were made.
Result<std::vector<StoredKey>> list_keys(Store& store);

// The key revoked, or nothing when there is no live key with that id.
Result<std::optional<StoredKey>> revoke_key(Store& store, std::int64_t key_id, std::int64_t now_ms);

// Where a key may be found. Every request looks its key up, so that a key revoked through any
// server opens nothing at once; a record write may take the key this server last found live,
// since its statement checks that the key is still live and writes nothing otherwise (it fails
// with key_revoked_error).
enum class KeyLookup { Fresh, RememberedForAWrite };

// The live key the presented text is, or nothing.
Result<std::optional<StoredKey>> find_key(Store& store, std::string_view presented,
                                          KeyLookup lookup = KeyLookup::Fresh);

struct AuditEntry {
  std::int64_t at = 0;
  std::optional<std::int64_t> key_id;
  std::string owner;
  std::string action;  // write, forget, forget_namespace, add_facts, key_add, key_revoke
  std::string target;  // the namespace, graph or key owner
  std::optional<std::string> record_ids;  // a JSON array
  std::int64_t count = 0;
};

// The newest `limit` entries, oldest first.
Result<std::vector<AuditEntry>> audit_entries(Store& store, std::size_t limit);

}  // namespace tavrin::memory_server
