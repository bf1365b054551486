// The memory service's handlers, called in process as the HTTP layer calls them after the key
// check, on a temporary database that stays across inputs (so that writes feed later searches).
// First byte even: an MCP POST; its bits pick the MCP-Protocol-Version and Origin headers, the
// rest is the body. Odd: a REST request, "METHOD TARGET" on the first line and the body after it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp.h"
#include "service.h"
#include "store.h"

namespace {

using namespace tavrin::memory_server;

std::string db_path;
StoreHandle store;
std::size_t runs = 0;

void open_fresh_store() {
  store.reset();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((db_path + suffix).c_str());
  auto opened = open_store(db_path);
  if (!opened.ok()) std::abort();
  store = std::move(opened.value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir_template[] = "/tmp/tavrin-fuzz-service-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (!dir) std::abort();
  db_path = std::string(dir) + "/memory.db";
  open_fresh_store();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A database that keeps growing would slow every later input; start again now and then.
  if (++runs % 20000 == 0) open_fresh_store();
  std::int64_t now = 1'760'000'000'000 + static_cast<std::int64_t>(runs) * 1000;
  std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (selector % 2 == 0) {
    static const char* versions[] = {"", "2025-11-25", "2025-06-18", "1999-01-01"};
    McpRequest request{std::string(rest), versions[(selector >> 1) % 4],
                       (selector >> 3) % 2 ? "http://attacker.example" : ""};
    handle_mcp(*store, request, now);
    return 0;
  }
  std::size_t line_end = rest.find('\n');
  std::string_view line = rest.substr(0, line_end);
  std::string body = line_end == std::string_view::npos ? std::string() : std::string(rest.substr(line_end + 1));
  std::size_t space = line.find(' ');
  std::string method(line.substr(0, space));
  std::string target = space == std::string_view::npos ? "/" : std::string(line.substr(space + 1));
  handle_request(*store, {method, target, body}, now);
  return 0;
}
