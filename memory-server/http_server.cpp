#include "http_server.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "access.h"
#include "database_file.h"
#include "keys.h"
#include "mcp.h"
#include "routes.h"
#include "service.h"
#include "viewer_http.h"
#include "runtime/clock.h"

namespace tavrin::memory_server {
namespace {

using Clock = std::chrono::steady_clock;

// Workers only ever hold a connection whose request head has fully arrived (the event loop below
// waits for the rest), so a few suffice: the store serialises writes anyway.
constexpr std::size_t worker_threads = 16;
constexpr auto purge_interval = std::chrono::seconds(60);
// A connection waiting for its next request is closed after this long without a byte; the
// Keep-Alive header tells clients the same.
constexpr int keep_alive_seconds = 5;
// The whole request head must arrive within this long of its first byte, whatever the pace.
constexpr auto head_deadline = std::chrono::seconds(10);
// A head larger than this is no request of ours; the library refuses much shorter ones anyway.
constexpr std::size_t max_head_bytes = 64 * 1024;
// Waiting connections cost a descriptor and a small buffer each; past this many the oldest goes.
constexpr std::size_t max_waiting_connections = 4096;
// Once the head is in, a keyed client that stalls longer than this between two reads or writes
// of its body or answer loses the connection.
constexpr int io_timeout_ms = 10'000;

// The access of the request this worker thread is answering: found by the pre-routing handler, read
// by the handler that follows it on the same thread.
thread_local Access request_access{false, {}, {}, {}};

void send(httplib::Response& res, const ServiceResponse& answer) {
  res.status = answer.status;
  if (!answer.body.empty()) res.set_content(answer.body, "application/json");  // a 202 has none
}

bool write_port_file(const std::string& path, int port) {
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = std::fprintf(f, "%d\n", port) > 0;
  ok = (std::fclose(f) == 0) && ok;
  // Renamed into place so that a reader never sees a partial number.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// The library parses and answers one request over any stream; this server owns the sockets.
struct RequestHandler : httplib::Server {
  using httplib::Server::process_request;
  // The library streams an answer from a content provider (the viewer's export) only while it
  // believes it owns a listening socket, and stops streaming once it no longer does.
  void set_listening_socket(int fd) { svr_sock_ = fd; }
};

// A client connection between requests: its descriptor and the bytes received but not yet read.
struct Connection {
  int fd = -1;
  std::string pending;
  Clock::time_point since;     // when it started waiting for this head
  Clock::time_point deadline;  // closed when its head is not complete by then
};

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool head_complete(const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; }

// A request's bytes come first from what the event loop already received, then from the socket;
// whatever of the buffer is left over (a pipelined next request) goes back with the connection.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& c) : c_(c) {}

  bool is_readable() const override { return offset_ < c_.pending.size() || wait_for(c_.fd, POLLIN, io_timeout_ms); }
  bool is_writable() const override { return wait_for(c_.fd, POLLOUT, io_timeout_ms); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < c_.pending.size()) {
      size_t n = std::min(size, c_.pending.size() - offset_);
      std::memcpy(ptr, c_.pending.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    while (true) {
      if (!wait_for(c_.fd, POLLIN, io_timeout_ms)) return -1;
      ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    // The response head passes through here first; it says whether the connection ends. A
    // "100 Continue" head may come before it.
    if (!head_written_) {
      head_.append(ptr, std::min(size, max_head_bytes));
      std::size_t end;
      while ((end = head_.find("\r\n\r\n")) != std::string::npos && head_.rfind("HTTP/1.1 1", 0) == 0)
        head_.erase(0, end + 4);
      if (end != std::string::npos || head_.size() >= max_head_bytes) {
        head_written_ = true;
        closes_ = head_.substr(0, end).find("\r\nConnection: close") != std::string::npos;
        too_large_ = head_.rfind("HTTP/1.1 413", 0) == 0;
        head_.clear();
      }
    }
    while (true) {
      if (!wait_for(c_.fd, POLLOUT, io_timeout_ms)) return -1;
      ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return c_.fd; }

  bool response_closes() const { return closes_; }
  // A 413: the body may still be on its way, unread.
  bool refused_a_body() const { return too_large_; }
  void keep_unread() { c_.pending.erase(0, offset_); }

 private:
  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int r = peer ? ::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len)
                 : ::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "0";
    if (r == 0)
      ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    ip = host;
    port = std::atoi(serv);
  }

  Connection& c_;
  std::size_t offset_ = 0;
  std::string head_;
  bool head_written_ = false;
  bool closes_ = false;
  bool too_large_ = false;
};

// Closes a connection whose request body was refused unread. Closed at once, the unread bytes
// would make the kernel reset the connection, and a client still sending its body would lose the
// answer; so the sending side is shut first and what still comes is read and dropped, for a
// short while. Only a keyed client gets a 413, so this holds a worker for no one else.
void close_after_refused_body(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto until = Clock::now() + std::chrono::seconds(2);
  char buf[64 * 1024];
  while (Clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!wait_for(fd, POLLIN, static_cast<int>(std::max<long long>(left, 1)))) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  ::close(fd);
}

// Returns the listening socket (non-blocking) or -1 with errno set.
int listen_socket(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); r != 0) {
    errno = r == EAI_SYSTEM ? errno : EINVAL;
    return -1;
  }
  int fd = -1, err = EINVAL;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // SO_REUSEADDR allows a quick restart over connections in TIME_WAIT but, unlike SO_REUSEPORT,
    // refuses a port that another socket listens on: a second server can never take half the
    // connections with its own database.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) errno = err;
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// Connections handed between the event loop and the workers.
struct Handoff {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Connection> to_workers;
  std::deque<Connection> to_loop;
  bool stopping = false;
};

void wake(int event_fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event_fd, &one, sizeof one);
}

void worker(RequestHandler& handler, Handoff& handoff, int wake_fd) {
  while (true) {
    Connection c;
    bool stopping;
    {
      std::unique_lock lock(handoff.mu);
      handoff.ready.wait(lock, [&] { return handoff.stopping || !handoff.to_workers.empty(); });
      if (handoff.to_workers.empty()) return;
      c = std::move(handoff.to_workers.front());
      handoff.to_workers.pop_front();
      stopping = handoff.stopping;
    }
    ConnectionStream stream(c);
    bool closed = false;
    bool answered = handler.process_request(stream, stopping, closed, nullptr);
    if (!answered || closed || stream.response_closes() || stopping) {
      if (stream.refused_a_body())
        close_after_refused_body(c.fd);
      else
        ::close(c.fd);
      continue;
    }
    stream.keep_unread();
    {
      std::lock_guard lock(handoff.mu);
      handoff.to_loop.push_back(std::move(c));
    }
    wake(wake_fd);
  }
}

// Accepts connections and holds each until its request head has arrived in full, then hands it
// to a worker. A client that trickles its head byte by byte costs a descriptor here, never a
// worker, so trickling clients cannot keep keyed ones waiting.
void event_loop(int listen_fd, int wake_fd, const std::atomic<bool>& stop_requested, Handoff& handoff) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  watch(listen_fd);
  watch(wake_fd);
  std::unordered_map<int, Connection> waiting;
  auto drop = [&](int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    waiting.erase(fd);
  };
  auto dispatch = [&](Connection c) {
    {
      std::lock_guard lock(handoff.mu);
      handoff.to_workers.push_back(std::move(c));
    }
    handoff.ready.notify_one();
  };
  auto hold = [&](Connection c) {
    if (head_complete(c.pending)) return dispatch(std::move(c));
    if (waiting.size() >= max_waiting_connections) {
      auto oldest = waiting.begin();
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (it->second.since < oldest->second.since) oldest = it;
      drop(oldest->first);
    }
    c.since = Clock::now();
    c.deadline = c.since + (c.pending.empty() ? std::chrono::seconds(keep_alive_seconds) : head_deadline);
    int fd = c.fd;
    if (!watch(fd)) {
      ::close(fd);
      return;
    }
    waiting.emplace(fd, std::move(c));
  };
  auto receive = [&](Connection& c) {
    char buf[16 * 1024];
    while (true) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        // The deadline runs from the head's first byte, so trickling never extends it.
        if (c.pending.empty()) c.deadline = Clock::now() + head_deadline;
        std::size_t from = c.pending.size() < 3 ? 0 : c.pending.size() - 3;
        c.pending.append(buf, static_cast<std::size_t>(n));
        // The body is the worker's to read: stop at the head's end.
        if (c.pending.find("\r\n\r\n", from) != std::string::npos) return true;
        if (c.pending.size() > max_head_bytes) return false;
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
  };

  epoll_event events[64];
  auto next_sweep = Clock::now();
  while (!stop_requested.load()) {
    int n = ::epoll_wait(ep, events, 64, 250);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listen_fd) {
        while (true) {
          int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          int yes = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          hold(Connection{client, {}, {}, {}});
        }
      } else if (fd == wake_fd) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
        std::deque<Connection> back;
        {
          std::lock_guard lock(handoff.mu);
          back.swap(handoff.to_loop);
        }
        for (Connection& c : back) hold(std::move(c));
      } else if (auto it = waiting.find(fd); it != waiting.end()) {
        if (!receive(it->second)) {
          drop(fd);
        } else if (head_complete(it->second.pending)) {
          Connection c = std::move(it->second);
          ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          waiting.erase(it);
          dispatch(std::move(c));
        }
      }
    }
    auto now = Clock::now();
    if (now >= next_sweep) {
      std::vector<int> expired;
      for (auto& [fd, c] : waiting)
        if (c.deadline <= now) expired.push_back(fd);
      for (int fd : expired) drop(fd);
      next_sweep = now + std::chrono::milliseconds(250);
    }
  }
  for (auto& [fd, c] : waiting) ::close(fd);
  ::close(ep);
}

// Past the default soft limit of 1024 descriptors, trickling clients would starve accept().
void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = max_waiting_connections + 256;
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int serve(Store& store, const ServeSettings& settings) {
  // SIGINT and SIGTERM are blocked in every thread; this one takes them. A signal that came
  // before it started is still pending and taken at once, and the stop request it leaves behind
  // holds even when the server is not listening yet.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> finished{false};
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    std::fprintf(stderr, "tavrin-memory-server: eventfd: %s\n", std::strerror(errno));
    return 1;
  }
  std::thread signals([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    timespec tick{0, 100'000'000};
    while (!finished.load()) {
      int sig = sigtimedwait(&set, nullptr, &tick);
      if (sig == SIGINT || sig == SIGTERM) {
        stop_requested = true;
        wake(wake_fd);
        break;
      }
    }
  });
  auto finish = [&](int status) {
    finished = true;
    signals.join();
    ::close(wake_fd);
    return status;
  };

  RequestHandler svr;
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_keep_alive_timeout(keep_alive_seconds);
  svr.set_payload_max_length(max_body_bytes);
  // Runs before the body is read: a request without a valid key costs no body read and no
  // parsing. Requests without a body are answered here in full.
  ViewerAccess viewer;
  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // The health check tells a supervisor or a person that this is the service; it reveals nothing.
    if (req.method == "GET" && req.path == "/health") {
      send(res, handle_request(store, {req.method, "/health", {}}, now_ms()));
      return httplib::Server::HandlerResponse::Handled;
    }
    // The viewer's paths take a session instead of the key (viewer_access.h), decided here from
    // the head alone, as the key is.
    switch (viewer_before_body(viewer, store, req, res)) {
      case ViewerStep::Answered: return httplib::Server::HandlerResponse::Handled;
      case ViewerStep::ReadBody: return httplib::Server::HandlerResponse::Unhandled;
      case ViewerStep::NotViewer: break;
    }
    // A record write's statement checks its key itself, so the key this server last found live serves.
    bool record_write = req.method == "POST" && [&] {
      Routed routed = route_request(req.method, req.target);
      return routed.route && routed.route->endpoint == Endpoint::WriteRecords;
    }();
    Authentication who = authenticate(store, settings.keys, req.get_header_value("Api-Key"),
                                      record_write ? KeyLookup::RememberedForAWrite : KeyLookup::Fresh);
    if (!who.access) {
      if (!who.error.empty()) std::fprintf(stderr, "tavrin-memory-server: storage error: %s\n", who.error.c_str());
      send(res, who.error.empty() ? error_response(401, "missing or unknown Api-Key")
                                  : error_response(503, "storage unavailable"));
      res.set_header("Connection", "close");  // any body stays unread
      return httplib::Server::HandlerResponse::Handled;
    }
    request_access = std::move(*who.access);
    if (req.method == "POST") {
      // The library would read all of an oversized body, however slowly it came, before it
      // answered: it is refused here, before any byte of it.
      if (!req.has_header("Content-Length") ||
          std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) <= max_body_bytes)
        return httplib::Server::HandlerResponse::Unhandled;
      send(res, error_response(413, "body is larger than 8 MiB"));
      res.set_header("Connection", "close");  // the body stays unread
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path == "/mcp") {
      // Answers go back on the POST itself; there is no event stream to GET and no session to DELETE.
      send(res, error_response(405, "use POST for /mcp"));
      res.set_header("Allow", "POST");
    } else {
      send(res, handle_request(store, {req.method, req.target, {}}, request_access, now_ms()));
    }
    if (req.method != "GET" && req.method != "HEAD") res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  svr.Post(R"([\s\S]*)", [&](const httplib::Request& req, httplib::Response& res) {
    // Form bodies are read like any other (up to the same limit, see memory-server/CMakeLists.txt)
    // and refused for what they are.
    std::string type = req.get_header_value("Content-Type");
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (type.starts_with("application/x-www-form-urlencoded") || type.starts_with("multipart/form-data")) {
      send(res, error_response(415, "the body must be JSON (Content-Type: application/json)"));
      return;
    }
    if (viewer_after_body(viewer, store, req, res)) return;
    if (req.path == "/v1/viewer/login") {
      // A viewer session reads and forgets in every namespace: only a key that may do both
      // everywhere opens one, never a team member's scoped key.
      if (!reaches_every_namespace(request_access)) return send(res, error_response(403, std::string(forbidden_message)));
      return issue_viewer_login(viewer, res);
    }
    if (req.path == "/mcp") {
      McpRequest mcp{req.body, req.get_header_value("MCP-Protocol-Version"), req.get_header_value("Origin")};
      send(res, handle_mcp(store, mcp, request_access, now_ms()));
      return;
    }
    send(res, handle_request(store, {req.method, req.target, req.body}, request_access, now_ms()));
  });
  // Errors the library answers itself (oversized body, unparsable request, unmatched path).
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string message = res.status == 413 ? "body is larger than 8 MiB"
                          : res.status == 404 ? "no such endpoint"
                                              : "bad request";
    send(res, error_response(res.status, message));
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send(res, error_response(500, "internal error"));
  });

  raise_descriptor_limit();
  int listen_fd = listen_socket(settings.host, settings.port);
  int port = listen_fd < 0 ? 0 : bound_port(listen_fd);
  if (port == 0) {
    int err = errno;
    if (err == EADDRINUSE)
      std::fprintf(stderr,
                   "tavrin-memory-server: port %d on %s is already in use (another tavrin-memory-server?); stop "
                   "it, or pass --listen with another port\n",
                   settings.port, settings.host.c_str());
    else
      std::fprintf(stderr, "tavrin-memory-server: cannot listen on %s:%d: %s\n", settings.host.c_str(), settings.port,
                   std::strerror(err));
    if (listen_fd >= 0) ::close(listen_fd);
    return finish(1);
  }
  bool v6 = settings.host.find(':') != std::string::npos;
  std::string address = (v6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(port);
  if (!settings.db_path.empty()) write_owner_file(settings.db_path, address);
  // The port file comes last: whoever has read it finds the log line written as well.
  std::fprintf(stderr, "listening on %s\n", address.c_str());
  if (!settings.port_file.empty() && !write_port_file(settings.port_file, port)) {
    std::fprintf(stderr, "tavrin-memory-server: cannot write port file %s\n", settings.port_file.c_str());
    ::close(listen_fd);
    return finish(1);
  }

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::thread purger([&] {
    std::unique_lock lock(mu);
    do {
      lock.unlock();
      auto purged = purge_expired(store, now_ms());
      if (!purged.ok()) std::fprintf(stderr, "tavrin-memory-server: purge failed: %s\n", purged.error.c_str());
      lock.lock();
    } while (!cv.wait_for(lock, purge_interval, [&] { return stopping; }));
  });

  svr.set_listening_socket(listen_fd);
  Handoff handoff;
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < worker_threads; ++i)
    workers.emplace_back([&] { worker(svr, handoff, wake_fd); });
  event_loop(listen_fd, wake_fd, stop_requested, handoff);
  svr.set_listening_socket(INVALID_SOCKET);  // streams in progress end
  ::close(listen_fd);

  // Requests already handed over are answered (with Connection: close); nothing waits for more.
  {
    std::lock_guard lock(handoff.mu);
    handoff.stopping = true;
  }
  handoff.ready.notify_all();
  for (std::thread& w : workers) w.join();
  for (Connection& c : handoff.to_loop) ::close(c.fd);
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  cv.notify_all();
  purger.join();
  if (!settings.db_path.empty()) remove_owner_file(settings.db_path);
  std::fprintf(stderr, "stopped\n");
  return finish(0);
}

}  // namespace tavrin::memory_server
