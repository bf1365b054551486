// What the hook's check of who listens on a port costs before it sends an envelope: the kernel's
// socket diagnostics (one lookup, the check as it runs) against reading and parsing /proc/net/tcp and tcp6
// (its fallback). The /proc tables cost kernel time in proportion to the established table's
// size, not to the sockets in it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/fd_io.h"
#include "runtime/listener_owner.h"

namespace {

// A loopback listener of this process for the length of the run; its port.
std::uint16_t own_listener() {
  static std::uint16_t port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }();
  return port;
}

void BM_SocketDiagnostics(benchmark::State& state) {
  const std::uint16_t port = own_listener();
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::loopback_listener_is_ours(port));
}
BENCHMARK(BM_SocketDiagnostics)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ProcTables(benchmark::State& state) {
  const std::uint16_t port = own_listener();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (auto table = tavrin::read_all_fd(fd)) found += tavrin::loopback_listener_uids(*table, port).size();
      ::close(fd);
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ProcTables)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
