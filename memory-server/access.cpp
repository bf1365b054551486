#include "access.h"

#include "key_store.h"
#include "keys.h"
#include "names.h"

namespace tavrin::memory_server {

Access key_access(const StoredKey& key) {
  Access a;
  a.everything = false;
  a.actor = {key.key_id, key.owner};
  a.read = key.read;
  a.write = key.write;
  return a;
}

bool pattern_matches(std::string_view pattern, std::string_view ns) {
  if (!pattern.empty() && pattern.back() == '*') return ns.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
  return pattern == ns;
}

bool may(const Access& access, Right right, std::string_view ns) {
  if (access.everything) return true;
  for (const std::string& p : right == Right::Read ? access.read : access.write)
    if (pattern_matches(p, ns)) return true;
  return false;
}

bool reaches_every_namespace(const Access& access) {
  auto all = [](const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns)
      if (p == "*") return true;
    return false;
  };
  return access.everything || (all(access.read) && all(access.write));
}

std::string_view graph_namespace(std::string_view kg) {
  for (std::string_view suffix : {std::string_view("-auto-kg"), std::string_view("_rules")}) {
    if (kg.size() > suffix.size() && kg.substr(kg.size() - suffix.size()) == suffix)
      return kg.substr(0, kg.size() - suffix.size());
  }
  return kg;
}

std::optional<std::string> pattern_problem(std::string_view pattern) {
  if (pattern == "*") return std::nullopt;
  std::string_view fixed = pattern;
  if (!fixed.empty() && fixed.back() == '*') fixed.remove_suffix(1);
  if (fixed.find('*') != std::string_view::npos) return "a * may stand only at the end of a pattern: " + std::string(pattern);
  if (fixed.find('/') != std::string_view::npos || fixed.find(',') != std::string_view::npos)
    return "a pattern names a namespace's local name, without / or ,: " + std::string(pattern);
  if (auto problem = name_problem(fixed)) return "invalid pattern " + std::string(pattern) + ": " + *problem;
  return std::nullopt;
}

std::vector<std::string> parse_patterns(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view piece = list.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

Authentication authenticate(Store& store, const std::vector<std::string>& local_keys, std::string_view presented,
                            KeyLookup lookup) {
  Authentication out;
  if (store_backend(store) == StoreBackend::Sqlite) {
    if (key_accepted(local_keys, presented)) out.access = Access{};
    return out;
  }
  auto found = find_key(store, presented, lookup);
  if (!found.ok()) out.error = found.error;
  else if (found.value) out.access = key_access(*found.value);
  return out;
}

}  // namespace tavrin::memory_server
