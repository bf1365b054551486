#pragma once
// API keys: their form, where they come from, and how a presented key is checked.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::memory_server {

// "tv_" followed by at least 32 characters of A-Z, a-z, 0-9.
bool is_valid_key(std::string_view key);

// A new key with 40 random characters (getrandom), or nothing when the kernel gives no entropy.
std::optional<std::string> generate_key();

// Constant-time in the contents of both keys: every byte up to the longer length is compared.
bool keys_equal(std::string_view a, std::string_view b);

// True when `presented` equals one of `keys`; all keys are compared, none is skipped.
bool key_accepted(const std::vector<std::string>& keys, std::string_view presented);

// HMAC-SHA256 (RFC 2104) of the message under the secret, as 32 raw bytes: how keys are stored.
std::string hmac_sha256(std::string_view secret, std::string_view message);

// The keys of a comma-separated list (TAVRIN_MEMORY_SERVER_KEYS); pieces trimmed, empty ones dropped.
std::vector<std::string> parse_key_list(std::string_view list);

struct KeyFileRead {
  bool exists = false;
  std::vector<std::string> keys;
  std::string error;  // not empty: the file must not be used
};

// One key per line; blank lines and lines starting with '#' are skipped. A file readable or
// writable by group or others, or owned by another user, is refused.
KeyFileRead read_key_file(const std::string& path);

// Creates the file (mode 0600, failing if it exists) holding one new key; returns an error text
// or nothing on success.
std::optional<std::string> create_key_file(const std::string& path);

}  // namespace tavrin::memory_server
