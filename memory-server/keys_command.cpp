#include "keys_command.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "access.h"
#include "key_store.h"
#include "names.h"
#include "store.h"
#include "store_postgres.h"
#include "runtime/clock.h"

namespace tavrin::memory_server {

const char* const keys_usage_text =
    "usage: tavrin-memory-server keys add --owner NAME [--read NS[,NS...]] [--write NS[,NS...]] [--db URL]\n"
    "       tavrin-memory-server keys list [--db URL]\n"
    "       tavrin-memory-server keys revoke KEY_ID [--db URL]\n"
    "  Keys of a PostgreSQL database: each may read and write the namespaces its patterns name\n"
    "  (a name, * for every namespace, or a prefix ending in *). add prints the new key once.\n"
    "  --db defaults to TAVRIN_MEMORY_DB.\n";

namespace {

std::string utc(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string joined(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return "-";
  std::string out;
  for (const std::string& p : patterns) out += (out.empty() ? "" : ",") + p;
  return out;
}

}  // namespace

ParsedKeysCommand parse_keys_command(const std::vector<std::string>& args) {
  ParsedKeysCommand out;
  KeysCommand& cmd = out.command;
  if (args.empty()) {
    out.error = "keys needs add, list or revoke";
    return out;
  }
  const std::string& verb = args[0];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    cmd.help = true;
    return out;
  }
  if (verb == "add") cmd.action = KeysAction::Add;
  else if (verb == "list") cmd.action = KeysAction::List;
  else if (verb == "revoke") cmd.action = KeysAction::Revoke;
  else {
    out.error = "unknown keys command: " + verb + " (add, list or revoke)";
    return out;
  }
  bool has_owner = false, has_id = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i], value;
    if (a == "--help" || a == "-h") {
      cmd.help = true;
      return out;
    }
    bool has_value = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    if (a.rfind("--", 0) != 0) {
      if (cmd.action != KeysAction::Revoke || has_id) {
        out.error = "unexpected argument: " + a;
        return out;
      }
      if (a.empty() || a.size() > 18 || a.find_first_not_of("0123456789") != std::string::npos) {
        out.error = "revoke wants the key's id, as keys list shows it, got: " + a;
        return out;
      }
      cmd.key_id = std::stoll(a);
      has_id = true;
      continue;
    }
    bool takes_patterns = a == "--read" || a == "--write";
    bool known = a == "--db" || (cmd.action == KeysAction::Add && (a == "--owner" || takes_patterns));
    if (!known) {
      out.error = "unknown argument for keys " + verb + ": " + a;
      return out;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        out.error = a + " needs a value";
        return out;
      }
      value = args[++i];
    }
    if (a == "--db") {
      if (value.empty()) {
        out.error = "--db needs a non-empty value";
        return out;
      }
      cmd.db = value;
    } else if (a == "--owner") {
      if (auto problem = name_problem(value)) {
        out.error = "--owner: " + *problem;
        return out;
      }
      cmd.owner = value;
      has_owner = true;
    } else {
      std::vector<std::string>& into = a == "--read" ? cmd.read : cmd.write;
      for (std::string& p : parse_patterns(value)) {
        if (auto problem = pattern_problem(p)) {
          out.error = a + ": " + *problem;
          return out;
        }
        into.push_back(std::move(p));
      }
    }
  }
  if (cmd.action == KeysAction::Add && !has_owner) out.error = "keys add needs --owner NAME";
  else if (cmd.action == KeysAction::Add && cmd.read.empty() && cmd.write.empty())
    out.error = "keys add needs --read or --write: a key that may do nothing opens nothing";
  else if (cmd.action == KeysAction::Revoke && !has_id) out.error = "keys revoke needs the key's id (see keys list)";
  return out;
}

std::string format_key_table(const std::vector<StoredKey>& keys) {
  std::vector<std::vector<std::string>> rows = {{"id", "owner", "key", "read", "write", "created (UTC)", "state"}};
  for (const StoredKey& k : keys)
    rows.push_back({std::to_string(k.key_id), k.owner, k.hint + "...", joined(k.read), joined(k.write), utc(k.created_at),
                    k.revoked_at ? "revoked " + utc(*k.revoked_at) : "live"});
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

int run_keys_command(const std::vector<std::string>& args, const char* env_db) {
  ParsedKeysCommand parsed = parse_keys_command(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tavrin-memory-server: %s\n%s", parsed.error.c_str(), keys_usage_text);
    return 2;
  }
  const KeysCommand& cmd = parsed.command;
  if (cmd.help) {
    std::fputs(keys_usage_text, stdout);
    return 0;
  }
  std::string db = !cmd.db.empty() ? cmd.db : env_db ? env_db : "";
  if (!is_postgres_url(db)) {
    std::fprintf(stderr,
                 "tavrin-memory-server: keys are kept in a PostgreSQL database: pass --db postgresql://... or set "
                 "TAVRIN_MEMORY_DB (a SQLite server keeps its one key in its key file)\n");
    return 2;
  }
  auto opened = open_store(db);
  if (!opened.ok()) {
    std::fprintf(stderr, "tavrin-memory-server: %s\n", opened.error.c_str());
    return 1;
  }
  Store& store = *opened.value;
  switch (cmd.action) {
    case KeysAction::Add: {
      auto made = add_key(store, cmd.owner, cmd.read, cmd.write, now_ms());
      if (!made.ok()) {
        std::fprintf(stderr, "tavrin-memory-server: %s\n", made.error.c_str());
        return 1;
      }
      std::printf("%s\n", made.value.key.c_str());
      std::fflush(stdout);
      std::fprintf(stderr,
                   "tavrin-memory-server: key %lld for %s (read %s; write %s). It is shown this once and stored only "
                   "as a keyed hash: keep it now.\n",
                   static_cast<long long>(made.value.key_id), cmd.owner.c_str(), joined(cmd.read).c_str(),
                   joined(cmd.write).c_str());
      return 0;
    }
    case KeysAction::List: {
      auto keys = list_keys(store);
      if (!keys.ok()) {
        std::fprintf(stderr, "tavrin-memory-server: %s\n", keys.error.c_str());
        return 1;
      }
      std::fputs(format_key_table(keys.value).c_str(), stdout);
      return 0;
    }
    case KeysAction::Revoke: {
      auto revoked = revoke_key(store, cmd.key_id, now_ms());
      if (!revoked.ok()) {
        std::fprintf(stderr, "tavrin-memory-server: %s\n", revoked.error.c_str());
        return 1;
      }
      if (!revoked.value) {
        std::fprintf(stderr, "tavrin-memory-server: no live key with id %lld\n", static_cast<long long>(cmd.key_id));
        return 1;
      }
      std::fprintf(stderr, "tavrin-memory-server: revoked key %lld of %s; every server refuses it from now on\n",
                   static_cast<long long>(cmd.key_id), revoked.value->owner.c_str());
      return 0;
    }
  }
  return 2;
}

}  // namespace tavrin::memory_server
