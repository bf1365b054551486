/*
 * A loopback TCP server on a background thread that accepts connections one at a time, reads one
 * length-prefixed request frame from each, records its payload and answers as the FrameScript
 * says. start_frame_server binds a kernel-chosen port and starts the accept loop. The deleter
 * FrameServerStop sets the stop flag, joins the loop, then closes the listening socket and any
 * connections held open. The recorded requests and held connections are shared with the test
 * thread under the mutex.
 */
#include "frame_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tavrin::test {

struct FrameServer {
  int listen_fd = -1;
  std::uint16_t port = 0;
  FrameScript script;
  // Checked by the accept loop at least every 50 ms, so a stop waits at most about that long plus
  // any serve_one in progress.
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> requests;
  // Sockets kept open under never_answer; only FrameServerStop closes them.
  std::vector<int> held_connections;
};

namespace {

// Loops because recv may return fewer bytes than asked; returns false on peer close (0) or error,
// leaving the buffer partly filled.
bool read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void serve_one(FrameServer& s, int fd) {
  unsigned char header[4];
  if (read_exactly(fd, reinterpret_cast<char*>(header), 4)) {
    // Big-endian length, e.g. header bytes 00 00 01 02 give 258.
    std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                      (std::uint32_t{header[2]} << 8) | header[3];
    std::string payload(n, '\0');
    if (read_exactly(fd, payload.data(), n)) {
      std::lock_guard lock(s.mutex);
      s.requests.push_back(payload);
    }
  }
  // Reached even when the request frame was short or missing, so the script's answer goes out
  // regardless of what was received.
  if (s.script.never_answer) {
    std::lock_guard lock(s.mutex);
    s.held_connections.push_back(fd);
    return;
  }
  // answer_payload wins over raw_answer; raw bytes go out unframed, so a test can send a bad
  // header or a partial frame. MSG_NOSIGNAL keeps a peer that already hung up from raising
  // SIGPIPE.
  std::string out = s.script.answer_payload ? frame_bytes(*s.script.answer_payload) : s.script.raw_answer;
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace

// Joining first means the loop thread has ended, so held_connections is read without the lock and
// listen_fd is not closed under a running poll.
void FrameServerStop::operator()(FrameServer* s) const {
  s->stopping = true;
  if (s->thread.joinable()) s->thread.join();
  ::close(s->listen_fd);
  for (int fd : s->held_connections) ::close(fd);
  delete s;
}

FrameServerPtr start_frame_server(FrameScript script) {
  FrameServerPtr s(new FrameServer);
  s->script = std::move(script);
  s->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(s->listen_fd, 16);
  // sin_port stayed zero from value-initialisation, so bind took a free port; getsockname reads it
  // back.
  socklen_t length = sizeof address;
  ::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  s->port = ntohs(address.sin_port);
  FrameServer* raw = s.get();
  s->thread = std::thread([raw] {
    while (!raw->stopping) {
      pollfd p{raw->listen_fd, POLLIN, 0};
      // serve_one runs on this same thread, so connections are served strictly one after another.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(raw->listen_fd, nullptr, nullptr);
      if (fd >= 0) serve_one(*raw, fd);
    }
  });
  return s;
}

std::uint16_t frame_server_port(const FrameServer& server) { return server.port; }

std::vector<std::string> frame_server_requests(FrameServer& server) {
  std::lock_guard lock(server.mutex);
  return server.requests;
}

// frame_header(258) gives the bytes 00 00 01 02; each char cast keeps only the low 8 bits of the
// shifted value.
std::string frame_header(std::uint32_t n) {
  std::string out;
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out;
}

std::string frame_bytes(const std::string& payload) {
  return frame_header(static_cast<std::uint32_t>(payload.size())) + payload;
}

}  // namespace tavrin::test
