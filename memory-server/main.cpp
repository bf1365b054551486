// tavrin-memory-server: the local memory service. See memory-server/README.md.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database_file.h"
#include "http_server.h"
#include "key_store.h"
#include "keys.h"
#include "keys_command.h"
#include "options.h"
#include "runtime/version.h"
#include "store.h"

using namespace tavrin::memory_server;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "tavrin-memory-server: %s\n", message.c_str());
  return 2;
}

// Serves a PostgreSQL database: its keys are the database's own (keys add), never a file's.
int serve_postgres(const std::string& url, ServeSettings settings, const ServerOptions& opt) {
  if (std::getenv("TAVRIN_MEMORY_SERVER_KEYS") || !opt.keys_file.empty())
    return fail("on PostgreSQL the keys live in the database; drop TAVRIN_MEMORY_SERVER_KEYS and --keys-file, and "
                "make keys with: tavrin-memory-server keys add --owner NAME --read NS --write NS --db URL");
  auto opened = open_store(url);
  if (!opened.ok()) return fail(opened.error);
  auto keys = list_keys(*opened.value);
  if (!keys.ok()) return fail(keys.error);
  bool any_live = false;
  for (const StoredKey& k : keys.value) any_live |= !k.revoked_at;
  if (!any_live)
    std::fprintf(stderr,
                 "tavrin-memory-server: the database holds no live key yet; make one with:\n"
                 "    tavrin-memory-server keys add --owner NAME --read NS --write NS --db URL\n");
  if (!is_loopback_host(settings.host))
    std::fprintf(stderr,
                 "tavrin-memory-server: warning: %s is not a loopback address; requests and API keys cross the "
                 "network unencrypted (put a TLS-terminating proxy in front, see README)\n",
                 settings.host.c_str());
  return serve(*opened.value, settings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "keys") {
    ::umask(077);
    return run_keys_command(std::vector<std::string>(argv + 2, argv + argc), std::getenv("TAVRIN_MEMORY_DB"));
  }
  ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tavrin-memory-server: %s\n%s", parsed.error.c_str(), usage_text);
    return 2;
  }
  const ServerOptions& opt = parsed.options;
  if (opt.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("tavrin-memory-server %s\n", tavrin::program_version);
    return 0;
  }
  // Everything this process creates (database, journal, key file) is for this user alone.
  ::umask(077);
  // Blocked before any thread exists, so that every thread inherits the mask and only the
  // server's signal thread receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::optional<std::string> data_dir = data_directory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  auto need_data_dir = [&]() -> std::optional<std::string> {
    if (!data_dir) return "neither XDG_DATA_HOME nor HOME is an absolute path; pass --db and --keys-file";
    return ensure_private_directory(*data_dir);
  };

  // Keys: the environment setting and the key file together. Without either, a first start
  // creates the key file and says where it is; the key itself is never printed.
  ServeSettings settings;
  settings.host = opt.host;
  settings.port = opt.port;
  settings.port_file = opt.port_file;
  // --db, else TAVRIN_MEMORY_DB, else memory.db in the data directory.
  std::string db_location = opt.db_path;
  if (const char* env_db = std::getenv("TAVRIN_MEMORY_DB"); db_location.empty() && env_db) db_location = env_db;
  if (is_postgres_url(db_location)) return serve_postgres(db_location, settings, opt);
  const char* env_keys = std::getenv("TAVRIN_MEMORY_SERVER_KEYS");
  if (env_keys) {
    for (const std::string& k : parse_key_list(env_keys)) {
      if (!is_valid_key(k))
        return fail("TAVRIN_MEMORY_SERVER_KEYS holds a value that is not a key of the form tv_ followed by at least "
                    "32 letters or digits");
      settings.keys.push_back(k);
    }
  }
  std::string keys_path = opt.keys_file;
  if (keys_path.empty()) {
    if (auto err = need_data_dir()) {
      if (settings.keys.empty()) return fail(*err);
    } else {
      keys_path = *data_dir + "/keys";
    }
  }
  if (!keys_path.empty()) {
    KeyFileRead file = read_key_file(keys_path);
    if (!file.error.empty()) return fail(file.error);
    settings.keys.insert(settings.keys.end(), file.keys.begin(), file.keys.end());
    if (settings.keys.empty()) {
      if (file.exists) return fail("key file " + keys_path + " holds no key");
      if (auto err = create_key_file(keys_path)) return fail(*err);
      KeyFileRead created = read_key_file(keys_path);
      if (!created.error.empty() || created.keys.empty()) return fail("cannot read back " + keys_path);
      settings.keys = created.keys;
      std::fprintf(stderr,
                   "tavrin-memory-server: created an API key in %s (readable only by you).\n"
                   "  Point the hook at this server with:\n"
                   "    export TAVRIN_API_KEY=\"$(cat '%s')\"\n",
                   keys_path.c_str(), keys_path.c_str());
    }
  }
  if (settings.keys.empty()) return fail("no API key configured");

  std::string db_path = db_location;
  if (db_path.empty()) {
    if (auto err = need_data_dir()) return fail(*err);
    db_path = *data_dir + "/memory.db";
  }
  if (auto problem = database_path_problem(db_path)) return fail(*problem);
  auto opened = open_store(db_path);
  if (!opened.ok()) {
    if (auto owner = running_owner(db_path))
      return fail("the database " + db_path + " is in use by another tavrin-memory-server (" + *owner +
                  "); stop it, or pass --db with another file");
    return fail(opened.error);
  }
  settings.db_path = db_path;

  if (!is_loopback_host(settings.host))
    std::fprintf(stderr,
                 "tavrin-memory-server: warning: %s is not a loopback address; requests and API keys cross the "
                 "network unencrypted\n",
                 settings.host.c_str());
  return serve(*opened.value, settings);
}
