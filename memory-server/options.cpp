#include "options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "memory/default_endpoint.h"

namespace tavrin::memory_server {

const char* const usage_text =
    "usage: tavrin-memory-server [--listen HOST:PORT] [--db PATH|URL] [--keys-file PATH] [--port-file PATH]\n"
    "       tavrin-memory-server keys add|list|revoke ... (keys of a PostgreSQL database; keys --help)\n"
    "       tavrin-memory-server --version | --help\n"
    "  --listen HOST:PORT  address to serve on (default 127.0.0.1 and the hook's default port;\n"
    "                      port 0 picks a free one)\n"
    "  --db PATH|URL       SQLite database (default: memory.db in the data directory), or a\n"
    "                      PostgreSQL database: postgresql://USER@HOST/DB (several servers may share it)\n"
    "  --keys-file PATH    API keys, one per line, mode 0600 (default: keys in the data directory)\n"
    "  --port-file PATH    write the bound port there once listening\n"
    "API keys also come from TAVRIN_MEMORY_SERVER_KEYS (comma-separated); on PostgreSQL they come from\n"
    "the database only (keys add). TAVRIN_MEMORY_DB stands for --db. The data directory is\n"
    "$XDG_DATA_HOME/tavrin-memory, else ~/.local/share/tavrin-memory.\n";

namespace {

bool parse_listen(const std::string& value, ServerOptions& out) {
  std::size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) return false;
  std::string host = value.substr(0, colon);
  std::string port = value.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  int p = std::stoi(port);
  if (p > 65535) return false;
  out.host = host;
  out.port = p;
  return true;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions out;
  out.options.host = default_service_host;
  out.options.port = default_service_port;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.options.help = true;
      continue;
    }
    if (a == "--version" || a == "-V") {
      out.options.version = true;
      continue;
    }
    std::string name = a, value;
    bool has_value = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    std::string* target = nullptr;
    if (name == "--db") target = &out.options.db_path;
    else if (name == "--keys-file") target = &out.options.keys_file;
    else if (name == "--port-file") target = &out.options.port_file;
    else if (name != "--listen") {
      out.error = "unknown argument: " + a;
      return out;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        out.error = name + " needs a value";
        return out;
      }
      value = args[++i];
    }
    if (value.empty()) {
      out.error = name + " needs a non-empty value";
      return out;
    }
    if (target) {
      *target = value;
    } else if (!parse_listen(value, out.options)) {
      out.error = "--listen wants HOST:PORT with a port from 0 to 65535, got: " + value;
      return out;
    }
  }
  return out;
}

std::optional<std::string> data_directory(const char* xdg_data_home, const char* home) {
  if (xdg_data_home && xdg_data_home[0] == '/') return std::string(xdg_data_home) + "/tavrin-memory";
  if (home && home[0] == '/') return std::string(home) + "/.local/share/tavrin-memory";
  return std::nullopt;
}

std::optional<std::string> ensure_private_directory(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return "creating " + prefix + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path + " is not a directory";
  return std::nullopt;
}

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace tavrin::memory_server
