#pragma once
// Starts the local memory service on a free loopback port with a temporary database, as the
// end-to-end tests and the demo run it.
#include <memory>
#include <string>

namespace tavrin::test {

struct MemoryServer {
  int pid = -1;
  int port = 0;
  std::string key;
  std::string dir;  // database, keys and port file live here
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct MemoryServerStop {
  void operator()(MemoryServer* server) const;  // SIGTERM, then wait
};
using MemoryServerPtr = std::unique_ptr<MemoryServer, MemoryServerStop>;

// Nothing when the server did not come up within a few seconds.
MemoryServerPtr start_memory_server(const std::string& binary, const std::string& dir);

}  // namespace tavrin::test
