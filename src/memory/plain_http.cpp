#include "memory/plain_http.h"

// The library includes <iostream> without using it, and that include's static initialiser builds
// every standard locale facet at the start of each hook run (about a tenth of a run on these
// machines, whether or not it makes a request). With the guard of <iostream> set first, the
// include is empty; the client writes to no standard stream.
#define _GLIBCXX_IOSTREAM 1
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/debug_log.h"
#include "runtime/version.h"

namespace tavrin {

namespace {

constexpr std::chrono::milliseconds connect_limit{500};
constexpr std::chrono::milliseconds request_limit{3000};

using Clock = std::chrono::steady_clock;

bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The shared client keeps one idle connection per client object; a pool of them per host and
// port lets the layer threads of a run (and the daemon's requests) each hold one at a time.
struct Pool {
  std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<httplib::ClientImpl>>> idle;
};

Pool& pool() {
  static Pool* p = new Pool();  // never freed: detached layer threads may use it at exit
  return *p;
}

std::string pool_key(const PlainUrl& url) { return url.host + ":" + std::to_string(url.port); }

std::unique_ptr<httplib::ClientImpl> take_client(HttpClientKind kind, const PlainUrl& url) {
  if (kind == HttpClientKind::Shared) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    auto& idle = p.idle[pool_key(url)];
    if (!idle.empty()) {
      auto client = std::move(idle.back());
      idle.pop_back();
      return client;
    }
  }
  auto client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  client->set_keep_alive(kind == HttpClientKind::Shared);
  // The library writes the head and the body of a request apart: on a kept connection, without
  // this the body waits for the service's delayed acknowledgement of the head (about 40 ms).
  client->set_tcp_nodelay(true);
  client->set_url_encode(false);  // the path is sent as the caller built it, like libcurl does
  client->set_connection_timeout(connect_limit);
  return client;
}

void give_back_client(HttpClientKind kind, const PlainUrl& url, std::unique_ptr<httplib::ClientImpl> client) {
  if (kind == HttpClientKind::Fresh) return;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.idle[pool_key(url)].push_back(std::move(client));
}

// A peer that closes while the request is written would end the process with SIGPIPE; the
// hook must exit 0 whatever happens, and libcurl ignores SIGPIPE during its transfers too.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Why the connection failed, for the failure text: the library reports the failure but not the
// system's reason, which a non-blocking connect leaves in the socket's error. Asked again only
// after a failure, within what is left of the connect limit.
int connect_failure_reason(const PlainUrl& url, Clock::time_point connect_deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return 0;
  }
  int reason = 0;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0) {
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
      reason = errno;
      if (reason == EINPROGRESS) {
        reason = 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connect_deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        socklen_t length = sizeof reason;
        if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1) {
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &reason, &length);
        }
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return reason;
}

// The failure texts match what the libcurl path says for the same failure, lower-cased.
std::string failure_text(httplib::Error error, int connect_errno, bool past_deadline) {
  if (past_deadline) return "timeout was reached";
  switch (error) {
    case httplib::Error::Connection:
      if (connect_errno != 0) {
        std::string text = std::strerror(connect_errno);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
      }
      return "couldn't connect to server";
    case httplib::Error::ConnectionTimeout: return "timeout was reached";
    case httplib::Error::Read: return "failure when receiving data from the peer";
    case httplib::Error::Write: return "failed sending data to the peer";
    default: return "couldn't connect to server";
  }
}

struct Attempt {
  httplib::Error error = httplib::Error::Success;
  int connect_errno = 0;
  bool overflow = false;
  bool reused = false;  // the request went over a connection kept from an earlier one
};

Attempt attempt(httplib::ClientImpl& client, const std::string& method, const PlainUrl& url,
                std::string_view api_key, const std::optional<std::string>& json_body, Clock::time_point deadline,
                HttpResponse& response) {
  Attempt result;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    result.error = httplib::Error::ConnectionTimeout;
    return result;
  }
  client.set_read_timeout(left);
  client.set_write_timeout(left);
  result.reused = client.is_socket_open() != 0;

  httplib::Request request;
  request.method = method;
  request.path = url.target;
  request.headers.emplace("Api-Key", std::string(api_key));
  request.headers.emplace("User-Agent", std::string(program_name) + "/" + program_version);
  request.headers.emplace("Accept", "*/*");
  if (json_body) {
    request.headers.emplace("Content-Type", "application/json");
    request.body = *json_body;
  }
  response.body.clear();
  request.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    if (response.body.size() + n > largest_answer_body) {
      result.overflow = true;
      return false;
    }
    if (Clock::now() > deadline) return false;
    response.body.append(data, n);
    return true;
  };

  httplib::Response answer;
  const Clock::time_point connect_deadline = Clock::now() + connect_limit;
  if (client.send(request, answer, result.error)) {
    response.status = answer.status;
  } else {
    if (result.error == httplib::Error::Connection) result.connect_errno = connect_failure_reason(url, connect_deadline);
    if (result.error == httplib::Error::Success) result.error = httplib::Error::Unknown;
  }
  return result;
}

}  // namespace

std::optional<PlainUrl> plain_http_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!ascii_iequal_prefix(url, scheme)) return std::nullopt;
  for (char c : url) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) return std::nullopt;

  PlainUrl parsed;
  std::size_t colon = authority.find(':');
  parsed.host = std::string(authority.substr(0, colon));
  if (parsed.host.empty()) return std::nullopt;
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    parsed.port = port;
  }
  tail = tail.substr(0, tail.find('#'));  // a fragment is never sent
  parsed.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
  return parsed;
}

HttpResponse plain_http_exchange(HttpClientKind kind, const std::string& method, const PlainUrl& url,
                                 std::string_view api_key, const std::optional<std::string>& json_body) {
  ignore_sigpipe();
  HttpResponse response;
  const Clock::time_point deadline = Clock::now() + request_limit;
  auto client = take_client(kind, url);
  Attempt result = attempt(*client, method, url, api_key, json_body, deadline, response);
  // A kept connection the service closed while it sat idle fails at once; libcurl then retries
  // on a new connection, and so does this client (once, and only before any answer arrived).
  if (result.reused && !result.overflow &&
      (result.error == httplib::Error::Read || result.error == httplib::Error::Write) && response.status == 0) {
    client->stop();
    result = attempt(*client, method, url, api_key, json_body, deadline, response);
  }
  bool past_deadline = Clock::now() > deadline;
  if (result.error == httplib::Error::Success && !past_deadline) {
    give_back_client(kind, url, std::move(client));
    return response;
  }
  response.status = 0;
  response.body.clear();
  // An oversized answer is the peer's fault, not the network's.
  response.network_failure = !result.overflow;
  response.failure = result.overflow ? "the answer was larger than 32 MiB"
                                     : failure_text(result.error, result.connect_errno, past_deadline);
  debug_log("memory request failed: " + response.failure);
  return response;
}

}  // namespace tavrin
