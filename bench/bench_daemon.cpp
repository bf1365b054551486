// A local daemon for benchmarks: answers every framed request at once with an empty stdout, so
// that a forwarded hook run can be timed with as little of the daemon's own time as possible.
// Usage: bench_daemon PORT_FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
bool read_exactly(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  ::listen(listener, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%d", ntohs(address.sin_port));
    std::fclose(f);
  }
  const std::string body = R"({"stdout":""})";
  std::string answer = {0, 0, 0, static_cast<char>(body.size())};
  answer += body;
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    unsigned char header[4];
    if (read_exactly(fd, reinterpret_cast<char*>(header), 4)) {
      size_t n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) | header[3];
      std::string payload(n, '\0');
      if (read_exactly(fd, payload.data(), n)) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}
