// The loopback frame reader on a socket whose peer sends the input and then closes: every frame
// in it is read, and each payload is read as the hook reads a sidecar's answer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "sidecar/envelope.h"
#include "runtime/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  tavrin::set_frame_io_limits(fds[0]);
  // Inputs larger than the socket buffer need a writer beside the reader.
  std::thread peer([&] {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  while (auto payload = tavrin::receive_frame(fds[0])) tavrin::answer_stdout(*payload);
  ::close(fds[0]);  // a reader that stopped early unblocks the writer
  peer.join();
  ::close(fds[1]);
  return 0;
}
