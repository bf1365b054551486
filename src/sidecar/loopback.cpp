#include "sidecar/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/state_dir.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

constexpr int connect_limit_ms = 500;
constexpr int io_limit_s = 8;

bool connect_within(int fd, const sockaddr_in& address, int limit_ms) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, limit_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool set_io_limits(int fd) {
  timeval limit{io_limit_s, 0};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> exchange(int fd, std::uint16_t port, std::string_view payload) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connect_within(fd, address, connect_limit_ms) || !set_io_limits(fd)) return std::nullopt;

  std::string frame;
  frame.reserve(4 + payload.size());
  std::uint32_t length = static_cast<std::uint32_t>(payload.size());
  frame.push_back(static_cast<char>(length >> 24));
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  frame.append(payload);
  if (!send_all(fd, frame.data(), frame.size())) return std::nullopt;

  unsigned char header[4];
  if (!receive_exactly(fd, reinterpret_cast<char*>(header), 4)) return std::nullopt;
  std::uint32_t answer_length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (answer_length == 0 || answer_length > largest_frame) return std::nullopt;
  std::string answer(answer_length, '\0');
  if (!receive_exactly(fd, answer.data(), answer.size())) return std::nullopt;
  return answer;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> read_port_file(std::string_view file_name) {
  auto text = read_state_text(state_file(file_name));
  if (!text) return std::nullopt;
  return parse_port(*text);
}

std::optional<std::string> loopback_request(std::uint16_t port, std::string_view payload) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  auto answer = exchange(fd, port, payload);
  ::close(fd);
  return answer;
}

}  // namespace tavrin
