#include "daemon/intake.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "runtime/frames.h"
#include "runtime/listener_owner.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

// The hook writes its whole frame as soon as it has connected, so two seconds is long for one.
constexpr auto frame_deadline = std::chrono::seconds(2);
// An HTTP connection may wait this long for its next request (the Keep-Alive header says the
// same), and then has this long from the request's first byte for the whole head.
constexpr auto idle_deadline = std::chrono::seconds(http_keep_alive_seconds);
constexpr auto head_deadline = std::chrono::seconds(2);
constexpr auto linger_deadline = std::chrono::seconds(1);
constexpr std::size_t largest_head = 64 * 1024;
// Every waiting connection costs a descriptor and what it has sent. Another user's share is
// capped; whose a connection is gets asked of the kernel only once this many wait, so that the
// quiet path never asks.
constexpr std::size_t check_owner_from = 16;
constexpr std::size_t other_user_connections = 64;
constexpr std::size_t other_user_bytes = std::size_t{32} << 20;
constexpr std::size_t most_waiting = 4096;
constexpr auto sweep_every = std::chrono::milliseconds(250);

// epoll's note of what is ready: a listener's index, the stop, the sweep timer, or a connection.
constexpr std::uint64_t stop_id = ~std::uint64_t{0};
constexpr std::uint64_t sweep_id = stop_id - 1;
constexpr std::uint64_t first_connection_id = 1 << 16;

enum class Stage { Request, Linger };

struct Waiting {
  int fd = -1;
  std::size_t port = 0;
  Stage stage = Stage::Request;
  std::string received;
  Clock::time_point deadline;
  bool registered = false;     // in the epoll set (disarmed while a thread has it)
  bool owner_checked = false;  // `owner` asked of the kernel; (uid_t)-1 when it did not answer
  uid_t owner = 0;
};

struct UserShare {
  std::size_t connections = 0;
  std::size_t bytes = 0;
};

}  // namespace

struct Intake {
  std::vector<IntakePort> ports;
  int epoll = -1;
  int stop_signal = -1;  // an eventfd, readable once stopping
  int sweep_timer = -1;  // a timerfd, armed while connections wait
  uid_t self = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> waiting_count{0};
  std::mutex mutex;  // guards the members below
  std::unordered_map<std::uint64_t, Waiting> waiting;
  std::unordered_map<uid_t, UserShare> other_users;
  std::uint64_t next_id = first_connection_id;
  bool sweep_armed = false;
  std::vector<std::thread> threads;
};

std::optional<std::size_t> request_size(Framing framing, std::string_view received) {
  if (framing == Framing::Frame) {
    std::optional<std::size_t> size = frame_size(received);
    if (size && received.size() < *size) return 0;
    return size;
  }
  std::size_t end = received.find("\r\n\r\n");
  if (end != std::string_view::npos) return end + 4;
  if (received.size() > largest_head) return std::nullopt;
  return 0;
}

namespace {

// The peer sees the end at once. A close alone can leave the socket open: when another thread's
// epoll_wait held the file at that moment, its release waits until that thread next returns, and
// an idle serving thread may not return for as long as nothing arrives.
void end_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool is_capped(const Intake& intake, const Waiting& w) { return w.owner_checked && w.owner != intake.self; }

bool watch(Intake& intake, int fd, std::uint64_t id, bool registered) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = id;
  return ::epoll_ctl(intake.epoll, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

// A connection of another user leaves the waiting set: its share shrinks. Under the mutex.
void release_share(Intake& intake, const Waiting& w) {
  if (!is_capped(intake, w)) return;
  UserShare& share = intake.other_users[w.owner];
  share.connections -= 1;
  share.bytes -= w.received.size();
  if (share.connections == 0) intake.other_users.erase(w.owner);
}

void arm_sweep(Intake& intake) {
  if (intake.sweep_armed) return;
  itimerspec when{};
  when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(sweep_every).count();
  intake.sweep_armed = ::timerfd_settime(intake.sweep_timer, 0, &when, nullptr) == 0;
}

// Takes the connection out of the waiting set for this thread; nothing when it has gone meanwhile
// (its deadline passed, or the stop closed it).
std::optional<Waiting> take(Intake& intake, std::uint64_t id) {
  std::lock_guard lock(intake.mutex);
  auto found = intake.waiting.find(id);
  if (found == intake.waiting.end()) return std::nullopt;
  Waiting w = std::move(found->second);
  intake.waiting.erase(found);
  intake.waiting_count = intake.waiting.size();
  release_share(intake, w);
  return w;
}

// Puts the connection back into the event loop until more arrives, or closes it when its user's
// share is full, too many wait, or the daemon is stopping.
void park(Intake& intake, Waiting w, std::optional<std::uint64_t> id) {
  if (!w.owner_checked && intake.waiting_count.load() + 1 >= check_owner_from) {
    w.owner = loopback_peer_uid(w.fd).value_or(static_cast<uid_t>(-1));
    w.owner_checked = true;
  }
  {
    std::lock_guard lock(intake.mutex);
    bool room = !intake.stopping.load() && intake.waiting.size() < most_waiting;
    if (room && is_capped(intake, w)) {
      UserShare& share = intake.other_users[w.owner];
      room = share.connections < other_user_connections && share.bytes + w.received.size() <= other_user_bytes;
      if (room) {
        share.connections += 1;
        share.bytes += w.received.size();
      } else if (share.connections == 0) {
        intake.other_users.erase(w.owner);
      }
    }
    if (room) {
      std::uint64_t key = id.value_or(intake.next_id++);
      int fd = w.fd;
      bool registered = w.registered;
      w.registered = true;
      // In the set before it is armed: a thread woken for it must find it.
      auto [at, inserted] = intake.waiting.emplace(key, std::move(w));
      intake.waiting_count = intake.waiting.size();
      if (watch(intake, fd, key, registered)) {
        arm_sweep(intake);
        return;
      }
      w = std::move(at->second);
      intake.waiting.erase(at);
      intake.waiting_count = intake.waiting.size();
      release_share(intake, w);
    }
  }
  end_connection(w.fd);
}

enum class Progress { More, Ready, Broken };

// Reads what has arrived without waiting, as far as the request's end.
Progress receive(Waiting& w, Framing framing) {
  char buffer[64 * 1024];
  for (;;) {
    std::optional<std::size_t> size = request_size(framing, w.received);
    if (!size) return Progress::Broken;
    if (*size > 0) return Progress::Ready;
    std::size_t want = sizeof buffer;
    // A frame's payload is read up to its end; the announced length is not trusted for more.
    if (framing == Framing::Frame && w.received.size() >= 4) want = std::min(want, *frame_size(w.received) - w.received.size());
    ssize_t n = ::recv(w.fd, buffer, want, MSG_DONTWAIT);
    if (n > 0) {
      // An idle HTTP connection's deadline becomes the head's once the request begins.
      if (framing == Framing::HttpHead && w.received.empty()) w.deadline = Clock::now() + head_deadline;
      w.received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN ? Progress::More : Progress::Broken;
  }
}

// Reads and drops whatever the peer still sends; false once it has closed or failed.
bool drain(Waiting& w) {
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Serves the requests that have arrived in full and keeps the connection as its handler says.
void advance(Intake& intake, Waiting w, std::optional<std::uint64_t> id) {
  const IntakePort& port = intake.ports[w.port];
  for (;;) {
    if (w.stage == Stage::Linger) {
      if (drain(w)) return park(intake, std::move(w), id);
      break;
    }
    Progress progress = receive(w, port.framing);
    if (progress == Progress::More) return park(intake, std::move(w), id);
    if (progress == Progress::Broken) break;
    ServedConnection connection{w.fd, std::move(w.received)};
    Afterwards afterwards = Afterwards::Close;
    try {
      afterwards = port.serve(connection);
    } catch (...) {
    }
    if (intake.stopping.load() || afterwards == Afterwards::Close) break;
    w.received = std::move(connection.received);
    if (afterwards == Afterwards::LingeringClose) {
      ::shutdown(w.fd, SHUT_WR);
      w.stage = Stage::Linger;
      w.received.clear();
      w.deadline = Clock::now() + linger_deadline;
    } else {
      w.deadline = Clock::now() + (w.received.empty() ? idle_deadline : head_deadline);
    }
  }
  end_connection(w.fd);
}

void accept_one(Intake& intake, std::size_t port_index) {
  const IntakePort& port = intake.ports[port_index];
  int fd = ::accept4(port.listener, nullptr, nullptr, SOCK_CLOEXEC);
  // Out of descriptors: the connection waits in the backlog while waiting ones end.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  watch(intake, port.listener, port_index, true);
  if (fd < 0) return;
  Waiting w;
  w.fd = fd;
  w.port = port_index;
  w.deadline = Clock::now() + (port.framing == Framing::Frame ? frame_deadline : idle_deadline);
  advance(intake, std::move(w), std::nullopt);
}

// Closes the connections whose deadline has passed; the timer runs again while any wait.
void sweep(Intake& intake) {
  std::uint64_t expirations = 0;
  if (::read(intake.sweep_timer, &expirations, sizeof expirations) != sizeof expirations) return;
  std::vector<int> expired;
  {
    std::lock_guard lock(intake.mutex);
    intake.sweep_armed = false;
    auto now = Clock::now();
    for (auto it = intake.waiting.begin(); it != intake.waiting.end();) {
      if (it->second.deadline > now) {
        ++it;
        continue;
      }
      Waiting& w = it->second;
      release_share(intake, w);
      expired.push_back(w.fd);
      it = intake.waiting.erase(it);
    }
    intake.waiting_count = intake.waiting.size();
    if (!intake.waiting.empty()) arm_sweep(intake);
  }
  // A thread already woken for one of these finds it gone from the set.
  for (int fd : expired) end_connection(fd);
}

void serve_events(Intake& intake) {
  for (;;) {
    epoll_event event{};
    // One event at a time: a thread serving a request must not sit on another's.
    int n = ::epoll_wait(intake.epoll, &event, 1, -1);
    if (intake.stopping.load()) return;
    if (n != 1) {
      if (n < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::uint64_t id = event.data.u64;
    if (id == stop_id) return;
    if (id == sweep_id) {
      sweep(intake);
    } else if (id < intake.ports.size()) {
      accept_one(intake, id);
    } else if (std::optional<Waiting> w = take(intake, id)) {
      advance(intake, std::move(*w), id);
    }
  }
}

// Waiting connections hold descriptors: room for them beyond the usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t want = most_waiting + 1024;
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void close_descriptors(Intake& intake) {
  for (int fd : {intake.epoll, intake.stop_signal, intake.sweep_timer})
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::shared_ptr<Intake> start_intake(std::vector<IntakePort> ports, std::size_t threads,
                                     const ThreadStarter* starter) {
  auto intake = std::make_shared<Intake>();
  intake->ports = std::move(ports);
  intake->self = ::getuid();
  intake->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  intake->stop_signal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  intake->sweep_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  bool ready = intake->epoll >= 0 && intake->stop_signal >= 0 && intake->sweep_timer >= 0;
  // The stop and the timer stay level-triggered: the stop wakes every thread, and a timer that
  // has been read is not ready again until it is armed.
  for (auto [fd, id] : {std::pair{intake->stop_signal, stop_id}, std::pair{intake->sweep_timer, sweep_id}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    ready = ready && ::epoll_ctl(intake->epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  }
  for (std::size_t i = 0; ready && i < intake->ports.size(); ++i) ready = watch(*intake, intake->ports[i].listener, i, false);
  if (!ready) {
    close_descriptors(*intake);
    return nullptr;
  }
  raise_descriptor_limit();
  for (std::size_t i = 0; i < threads; ++i) {
    intake->threads.emplace_back([intake = intake.get(), starter] {
      set_thread_starter(starter);
      serve_events(*intake);
    });
  }
  return intake;
}

void stop_intake(Intake& intake) {
  intake.stopping = true;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(intake.stop_signal, &one, sizeof one);
  for (std::thread& thread : intake.threads) thread.join();
  intake.threads.clear();
  for (auto& [id, w] : intake.waiting) end_connection(w.fd);
  intake.waiting.clear();
  close_descriptors(intake);
  intake.epoll = intake.stop_signal = intake.sweep_timer = -1;
}

}  // namespace tavrin
