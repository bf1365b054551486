// The daemon's ports as a client reaches them: the input is sent over a new loopback connection,
// the connection's sending side is shut, and the answer is read to its end. The intake reads the
// request (a frame, or an HTTP head) and the port's handler serves it with the daemon's token; a
// connection the daemon neither answers nor closes within the time-out is a fault. Built twice:
// fuzz_daemon_frames (the frame port) and fuzz_http_hooks (the HTTP hook port). The token is
// the one in the seed corpus, so that inputs reach the served path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "daemon/frame_requests.h"
#include "daemon/http_hooks.h"
#include "daemon/intake.h"
#include "runtime/loopback.h"

namespace {

constexpr const char* token = "0123456789abcdef0123456789abcdef";

std::uint16_t served_port() {
  static const std::uint16_t port = [] {
    std::uint16_t bound = 0;
    int listener = tavrin::bind_loopback_listener(bound);
    if (listener < 0) std::abort();
    // Recordings are dropped: there is no memory service to send them to.
    tavrin::LaterRunner later = [](std::function<void()>) {};
    tavrin::PortHandler handler = DAEMON_PORT_HTTP ? tavrin::http_hooks_handler(token, later)
                                                   : tavrin::frame_requests_handler(token, later);
    tavrin::Framing framing = DAEMON_PORT_HTTP ? tavrin::Framing::HttpHead : tavrin::Framing::Frame;
    // Never stopped nor destroyed: the process ends with the fuzzer, its serving threads running.
    static auto* intake = new std::shared_ptr<tavrin::Intake>(tavrin::start_intake({{listener, framing, handler}}, 4, nullptr));
    if (!*intake) std::abort();
    return bound;
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(served_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The daemon closes first, so each connection leaves its address pair in TIME_WAIT for a
  // minute: at two thousand runs a second one source address runs out of its 28 000 ports in
  // seconds. Each run takes the next source address of 127.0.0.0/8 instead.
  static std::uint32_t runs = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7f010000u | (++runs % 0xfffeu + 1));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) std::abort();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The fuzzer's timer interrupts a connect that then completes on its own.
    if (errno != EINTR) std::abort();
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do ready = ::poll(&p, 1, 15000);
    while (ready < 0 && errno == EINTR);
    if (ready != 1) std::abort();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) std::abort();
  }
  // Inputs larger than the socket buffers need a writer beside the reader.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  char answer[64 * 1024];
  // Longer than any of the daemon's deadlines: a connection still open after it hangs. The
  // fuzzer's own timer signal interrupts poll and recv, which is no hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) std::abort();
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) std::abort();
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::shutdown(fd, SHUT_RDWR);  // a writer still sending stops
  writer.join();
  ::close(fd);
  return 0;
}
