#include "runtime/listener_owner.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/fd_io.h"

namespace tavrin {

namespace {

constexpr std::string_view listen_state = "0A";

// Local addresses that a connection to 127.0.0.1 reaches, as the kernel prints them.
constexpr std::string_view loopback_addresses[] = {
    "0100007F", "00000000",                                                      // tcp
    "0000000000000000FFFF00000100007F", "00000000000000000000000000000000",  // tcp6
};

// The first eight space-separated fields of a line; false when it has fewer.
bool first_fields(std::string_view line, std::array<std::string_view, 8>& fields) {
  std::size_t i = 0;
  for (std::string_view& field : fields) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i == start) return false;
    field = line.substr(start, i - start);
  }
  return true;
}

std::optional<std::string> read_table(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_all_fd(fd);
  ::close(fd);
  return text;
}

// One exact lookup in the kernel's socket diagnostics: the TCP socket whose own end is the
// request's source and whose peer is its destination.
enum class Diag { Found, Missing, NoAnswer };

Diag diag_lookup(const inet_diag_req_v2& request, inet_diag_msg& found) {
  int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return Diag::NoAnswer;
  // A kernel that never answers must not hold the caller: the receive waits at most 200 ms.
  timeval limit{0, 200'000};
  ::setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request = request;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Diag result = Diag::NoAnswer;
  alignas(nlmsghdr) char buffer[8192];
  if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    ssize_t received = ::recv(netlink, buffer, sizeof buffer, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    // NLMSG_OK's test, without its comparison of an unsigned length with an int.
    if (received >= static_cast<ssize_t>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
        header->nlmsg_len <= static_cast<std::size_t>(received)) {
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        std::memcpy(&found, NLMSG_DATA(header), sizeof found);
        result = Diag::Found;
      } else if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                 static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT) {
        result = Diag::Missing;
      }
    }
  }
  ::close(netlink);
  return result;
}

// The uid of the listener that a connection to 127.0.0.1:port reaches, asked of the kernel's
// socket diagnostics as one lookup: the kernel finds the socket the way it finds the receiver of
// an incoming connection (the most specific of 127.0.0.1, any address, and dual-stack IPv6
// listeners), so no table is walked. Dumping the listening sockets instead walked every bucket of
// the listening table, twice (IPv4, IPv6): about a tenth of a millisecond of every forwarded run.
// An empty list when nothing listens there; nothing when the kernel did not answer.
std::optional<std::vector<uid_t>> diag_listener_uids(std::uint16_t port) {
  inet_diag_req_v2 request{};
  request.idiag_states = 1U << 10;  // TCP_LISTEN
  // Looked up as a connection from 127.0.0.1 (port 0, which no connected socket has) to
  // 127.0.0.1:port.
  request.id.idiag_sport = htons(port);
  request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  inet_diag_msg found{};
  switch (diag_lookup(request, found)) {
    case Diag::NoAnswer:
      return std::nullopt;
    case Diag::Missing:
      return std::vector<uid_t>{};
    case Diag::Found:
      break;
  }
  // Only a listener counts; anything else found there is no server.
  if (found.idiag_state != 10) return std::vector<uid_t>{};
  return std::vector<uid_t>{found.idiag_uid};
}

}  // namespace

std::vector<uid_t> loopback_listener_uids(std::string_view table, std::uint16_t port) {
  std::vector<uid_t> uids;
  char wanted_port[5];
  std::snprintf(wanted_port, sizeof wanted_port, "%04X", static_cast<unsigned>(port));
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid, ...
    std::array<std::string_view, 8> f;
    if (!first_fields(line, f) || f[3] != listen_state) continue;
    std::size_t colon = f[1].rfind(':');
    if (colon == std::string_view::npos || f[1].substr(colon + 1) != std::string_view(wanted_port, 4)) continue;
    std::string_view address = f[1].substr(0, colon);
    bool reaches_loopback = false;
    for (std::string_view a : loopback_addresses) reaches_loopback |= address == a;
    if (!reaches_loopback) continue;
    uid_t uid = 0;
    auto [p, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (ec != std::errc() || p != f[7].data() + f[7].size()) continue;
    uids.push_back(uid);
  }
  return uids;
}

namespace {

// The same from the /proc tables, where socket diagnostics are not available; nothing when
// neither table can be read.
std::optional<std::vector<uid_t>> table_listener_uids(std::uint16_t port) {
  std::optional<std::vector<uid_t>> uids;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto table = read_table(path)) {
      if (!uids) uids.emplace();
      for (uid_t uid : loopback_listener_uids(*table, port)) uids->push_back(uid);
    }
  }
  return uids;
}

}  // namespace

bool loopback_listener_is_ours(std::uint16_t port) {
  std::optional<std::vector<uid_t>> uids = diag_listener_uids(port);
  if (!uids) uids = table_listener_uids(port);
  // Without an answer nobody's ownership can be shown: no request.
  if (!uids || uids->empty()) return false;
  const uid_t self = ::getuid();
  for (uid_t uid : *uids)
    if (uid != self) return false;
  return true;
}

std::optional<uid_t> loopback_peer_uid(int connection) {
  sockaddr_in ours{}, theirs{};
  socklen_t ours_length = sizeof ours, theirs_length = sizeof theirs;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0 ||
      ours.sin_family != AF_INET || theirs.sin_family != AF_INET)
    return std::nullopt;
  // The peer's socket: its own end is our peer address, its peer is our address.
  inet_diag_req_v2 request{};
  request.idiag_states = ~0U;
  request.id.idiag_sport = theirs.sin_port;
  request.id.idiag_src[0] = theirs.sin_addr.s_addr;
  request.id.idiag_dport = ours.sin_port;
  request.id.idiag_dst[0] = ours.sin_addr.s_addr;
  inet_diag_msg found{};
  if (diag_lookup(request, found) != Diag::Found) return std::nullopt;
  return found.idiag_uid;
}

}  // namespace tavrin
