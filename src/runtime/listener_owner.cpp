#include "runtime/listener_owner.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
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

// True for a listener's local address that a connection to 127.0.0.1 reaches.
bool reaches_loopback(const inet_diag_msg& message) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.id.idiag_src);
  static constexpr unsigned char any[16] = {};
  static constexpr unsigned char v4_loopback[4] = {127, 0, 0, 1};
  static constexpr unsigned char mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  if (message.idiag_family == AF_INET)
    return std::memcmp(bytes, v4_loopback, 4) == 0 || std::memcmp(bytes, any, 4) == 0;
  return std::memcmp(bytes, mapped_loopback, 16) == 0 || std::memcmp(bytes, any, 16) == 0;
}

// Adds the uids of the family's listeners on the port, asked of the kernel's socket diagnostics.
// Asking for listening sockets only walks the small listening table; reading /proc/net/tcp walks
// every bucket of the established table too, about a millisecond of kernel time per file on a
// machine with a large table, which was most of a sidecar-answered run. False when the kernel
// did not answer in full.
bool add_diag_listener_uids(int netlink, std::uint8_t family, std::uint16_t port, std::vector<uid_t>& uids) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << 10;  // TCP_LISTEN
  message.request.id.idiag_sport = htons(port);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return false;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    ssize_t received = ::recv(netlink, buffer, sizeof buffer, 0);
    if (received <= 0) return false;
    int left = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (found->idiag_state == 10 && ntohs(found->id.idiag_sport) == port && reaches_loopback(*found))
        uids.push_back(found->idiag_uid);
    }
  }
}

// Every listener's uid, or nothing when socket diagnostics are not available here.
std::optional<std::vector<uid_t>> diag_listener_uids(std::uint16_t port) {
  int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return std::nullopt;
  // A kernel that never answers must not hold the run: the receive waits at most 200 ms.
  timeval limit{0, 200'000};
  ::setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<uid_t> uids;
  bool complete = add_diag_listener_uids(netlink, AF_INET, port, uids) &&
                  add_diag_listener_uids(netlink, AF_INET6, port, uids);
  ::close(netlink);
  if (!complete) return std::nullopt;
  return uids;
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

}  // namespace tavrin
