#include "runtime/listener_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "frame_server.h"
#include "runtime/loopback.h"

namespace tavrin {
namespace {

// Lines as the kernel prints them: port 41731 is 0xA303.
const char* const tcp_table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:A303 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1266418 1\n"
    "   1: 00000000:A303 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1266419 1\n"
    "   2: 0100007F:A303 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1002        0 1266420 1\n"
    "   3: 0101A8C0:A303 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 1266421 1\n"
    "   4: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 1266422 1\n";
const char* const tcp6_table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:A303 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1005        0 1 1\n"
    "   1: 00000000000000000000000001000000:A303 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1006        0 2 1\n";

TEST(ListenerOwner, OnlyListenersThatAConnectionTo127001ReachCount) {
  // Bound to 127.0.0.1 and to any address count; a connection (state 01), another address, another
  // port and ::1 do not.
  EXPECT_EQ(loopback_listener_uids(tcp_table, 41731), (std::vector<uid_t>{1000, 1001}));
  EXPECT_EQ(loopback_listener_uids(tcp6_table, 41731), (std::vector<uid_t>{1005}));
  EXPECT_EQ(loopback_listener_uids(tcp_table, 80), (std::vector<uid_t>{1004}));
  EXPECT_TRUE(loopback_listener_uids(tcp_table, 9).empty());
  EXPECT_TRUE(loopback_listener_uids("", 41731).empty());
  EXPECT_TRUE(loopback_listener_uids("   0: 0100007F:A303 00000000:0000 0A\n", 41731).empty());  // cut short
}

TEST(ListenerOwner, OwnListenerIsOursAndNothingListeningIsNot) {
  auto server = test::start_frame_server({R"({"stdout":""})", "", false});
  EXPECT_TRUE(loopback_listener_is_ours(test::frame_server_port(*server)));
  std::uint16_t port = test::frame_server_port(*server);
  server.reset();
  EXPECT_FALSE(loopback_listener_is_ours(port));
}

// A child process of another uid listening on the given address; its port, or 0.
struct ForeignListener {
  pid_t pid = -1;
  std::uint16_t port = 0;
  ~ForeignListener() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void listen_as_nobody(ForeignListener& listener, int family, const char* address) {
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  listener.pid = ::fork();
  ASSERT_GE(listener.pid, 0);
  if (listener.pid == 0) {
    std::uint16_t port = 0;
    // A socket belongs to the uid that created it.
    int fd = ::setuid(65534) == 0 ? ::socket(family, SOCK_STREAM, 0) : -1;
    sockaddr_storage storage{};
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &in->sin_addr);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    }
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
        ::listen(fd, 4) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0)
      port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    (void)!::write(ports[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  ::close(ports[1]);
  ASSERT_EQ(::read(ports[0], &listener.port, sizeof listener.port), static_cast<ssize_t>(sizeof listener.port));
  ::close(ports[0]);
}

// A port file that outlived its server, the port since bound by another user on any address that
// a connection to 127.0.0.1 reaches.
TEST(ListenerOwner, ListenerOfAnotherUidIsNotOurs) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another uid";
  const struct {
    int family;
    const char* address;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::"}, {AF_INET6, "::ffff:127.0.0.1"}};
  for (const auto& c : cases) {
    ForeignListener listener;
    listen_as_nobody(listener, c.family, c.address);
    ASSERT_NE(listener.port, 0) << c.address;
    EXPECT_FALSE(loopback_listener_is_ours(listener.port)) << c.address;
  }
}

// The uid of whoever connected: this process, and (as root) a child that became uid 65534.
TEST(ListenerOwner, PeerUidOfAnAcceptedConnection) {
  std::uint16_t port = 0;
  int listener = bind_loopback_listener(port);
  ASSERT_GE(listener, 0);
  auto connect_and_accept = [&](bool as_nobody) {
    pid_t child = ::fork();
    if (child == 0) {
      if (as_nobody && ::setuid(65534) != 0) ::_exit(1);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
      char byte;
      (void)!::read(fd, &byte, 1);  // held open until the test closes its end
      ::_exit(0);
    }
    pollfd p{listener, POLLIN, 0};
    ::poll(&p, 1, 5000);
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::optional<uid_t> uid = connection >= 0 ? loopback_peer_uid(connection) : std::nullopt;
    if (connection >= 0) ::close(connection);
    ::waitpid(child, nullptr, 0);
    return uid;
  };
  EXPECT_EQ(connect_and_accept(false), ::getuid());
  if (::getuid() == 0) {
    EXPECT_EQ(connect_and_accept(true), 65534u);
  }
  ::close(listener);
  EXPECT_EQ(loopback_peer_uid(-1), std::nullopt);
}

}  // namespace
}  // namespace tavrin
