#pragma once
// What a request may do. The local key of a SQLite server may do everything, as it always could;
// a key of a PostgreSQL database (key_store.h) reads and writes the namespaces its patterns name,
// and nothing else: every request outside them is refused with 403 and one fixed message that
// tells nothing of what the namespace holds.
//
// A pattern is a namespace's local name (names.h), `*` for every namespace, or a prefix ending in
// `*` (`team-*`). A knowledge graph belongs to the namespace it is named after: `NS-auto-kg` and
// `NS_rules` to NS, any other graph to the namespace of its own name. Forgetting is writing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key_store.h"
#include "store.h"

namespace tavrin::memory_server {

inline constexpr std::string_view forbidden_message = "this key may not use this namespace";

struct Access {
  bool everything = true;
  Actor actor;  // for the audit; none for the local key
  std::vector<std::string> read;
  std::vector<std::string> write;
};

Access key_access(const StoredKey& key);

enum class Right { Read, Write };

bool pattern_matches(std::string_view pattern, std::string_view ns);
bool may(const Access& access, Right right, std::string_view ns);
// Whether the access may read and write every namespace (the local key, or `*` for both).
bool reaches_every_namespace(const Access& access);

// The namespace a graph belongs to (see above).
std::string_view graph_namespace(std::string_view kg);

// Why a pattern cannot be used, or nothing.
std::optional<std::string> pattern_problem(std::string_view pattern);

// The patterns of a comma-separated list, trimmed, empty pieces dropped.
std::vector<std::string> parse_patterns(std::string_view list);

struct Authentication {
  std::optional<Access> access;  // nothing: the key is missing, unknown or revoked
  std::string error;             // not empty: the database could not say
};

// The access of the presented key: one of `local_keys` on SQLite, a live key of the database on
// PostgreSQL.
Authentication authenticate(Store& store, const std::vector<std::string>& local_keys, std::string_view presented,
                            KeyLookup lookup = KeyLookup::Fresh);

}  // namespace tavrin::memory_server
