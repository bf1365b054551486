// Keyed writes while clients without a key trickle their request heads: the service must keep
// answering the hook, which gives up after 3 s.
//
//   tavrin_memory_server_slow_clients PORT KEY [--tricklers N] [--interval-s S] [--writes N]
//
// Opens N connections that each send one byte of a request head every S seconds (default 200
// connections, 5 s), waits a second, then makes N keyed writes one after another, each on a new
// connection as a hook run does, with the hook's 3 s limit. Prints the latency of the writes and
// how many failed.
#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT KEY [--tricklers N] [--interval-s S] [--writes N]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::string key = argv[2];
  int tricklers = 200, interval_s = 5, writes = 50;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--tricklers") tricklers = v;
    else if (a == "--interval-s") interval_s = v;
    else if (a == "--writes") writes = v;
  }

  std::vector<int> socks;
  for (int i = 0; i < tricklers; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      return 1;
    }
    socks.push_back(fd);
    // One at a time, as a real client opens them, so that none waits in the listen backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = "POST /v1/records/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
    for (std::size_t at = 0; !done; at = (at + 1) % head.size()) {
      for (int fd : socks) ::send(fd, &head[at], 1, MSG_NOSIGNAL);
      for (int t = 0; t < interval_s * 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < writes; ++i) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(3);
    c.set_read_timeout(3);
    c.set_write_timeout(3);
    std::string body = R"({"items":[{"id":"slow-)" + std::to_string(i) +
                       R"(","kind":"tool_call","text":"TOOL: Bash\nINPUT: make test\nRESULT: ok","tags":["claude-code"],"ts":1700000000000,"meta":{}}]})";
    auto t0 = Clock::now();
    auto r = c.Post("/v1/records/slow-bench", {{"Api-Key", key}}, body, "application/json");
    double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!r || r->status != 200) ++failed;
    else ms.push_back(took);
  }
  done = true;
  trickle.join();
  for (int fd : socks) ::close(fd);
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  std::printf("| %d | %d s | %d | %d | %.2f | %.2f | %.2f |\n", tricklers, interval_s, writes, failed, pct(0.5),
              pct(0.99), ms.empty() ? 0.0 : ms.back());
  return 0;
}
