#include "daemon/http_hooks.h"

#include <httplib.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/http_answer.h"
#include "daemon/request.h"
#include "runtime/text.h"
#include "runtime/frames.h"
#include "runtime/request_token.h"

namespace tavrin {

struct HttpHookListener {
  httplib::Server server;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

namespace {

// Eight threads each accept and serve their own connections, as the frame servers do: the
// library's pool would wake another thread for every connection.
constexpr int http_thread_count = 8;

struct ServeOnAcceptingThread : httplib::TaskQueue {
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The recording of the request this server thread is answering: the handler leaves it here and
// the logger, which the library calls once the answer has been written, hands it on, so that the
// recording never competes with its own answer.
thread_local std::function<void()> recording_after_answer;

// The token of "Authorization: Bearer <token>"; empty when the header has another form.
std::string presented_token(const httplib::Request& request) {
  std::string header = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (header.compare(0, scheme.size(), scheme) != 0) return {};
  return std::string(trim(std::string_view(header).substr(scheme.size())));
}

void serve_hook(const httplib::Request& request, httplib::Response& response, const std::string& token,
                const LaterRunner& later) {
  // Nothing runs for a caller without the token, and it learns nothing but the refusal.
  if (!tokens_match(token, presented_token(request))) {
    response.status = 401;
    return;
  }
  DaemonAnswer answer = serve_event_text(request.body, RequestSettings{});
  std::string body = merge_answers(answer.output);
  response.status = 200;
  // An empty body is the host's "nothing to add".
  if (!body.empty()) response.set_content(body, "application/json");
  // The library logs every answer it has written or tried to write; one it did not log goes now.
  if (recording_after_answer) later(std::exchange(recording_after_answer, nullptr));
  recording_after_answer = std::move(answer.record);
}

}  // namespace

std::shared_ptr<HttpHookListener> start_http_hooks(std::string token, LaterRunner later,
                                                   std::optional<std::uint16_t> earlier_port,
                                                   const ThreadStarter* starter) {
  auto listener = std::make_shared<HttpHookListener>();
  httplib::Server& server = listener->server;
  server.set_payload_max_length(largest_frame);
  // Head and body go out in separate writes: on a kept connection the body would otherwise wait
  // for the host's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(8, 0);
  server.set_write_timeout(8, 0);
  server.set_logger([later](const httplib::Request&, const httplib::Response&) {
    if (recording_after_answer) later(std::exchange(recording_after_answer, nullptr));
  });
  server.Post("/hook", [token = std::move(token), later = std::move(later)](const httplib::Request& request,
                                                                             httplib::Response& response) {
    try {
      serve_hook(request, response, token, later);
    } catch (...) {
      response.status = 200;  // a failure is an empty answer, as in the hook
      response.body.clear();
    }
  });
  // Reuse without SO_REUSEPORT, which would let a second server of ours share the port.
  server.set_socket_options([](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The installed HTTP hooks name the port in their URL, which the host does not expand: a
  // restarted daemon takes its earlier port back when it is free.
  int port = -1;
  if (earlier_port && *earlier_port != 0 && server.bind_to_port("127.0.0.1", *earlier_port)) port = *earlier_port;
  if (port <= 0) port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return nullptr;
  listener->port = static_cast<std::uint16_t>(port);
  server.new_task_queue = [] { return new ServeOnAcceptingThread; };
  for (int i = 0; i < http_thread_count; ++i) {
    listener->threads.emplace_back([&server, starter] {
      set_thread_starter(starter);
      server.listen_after_bind();
    });
  }
  return listener;
}

std::uint16_t http_hooks_port(const HttpHookListener& listener) { return listener.port; }

void stop_http_hooks(HttpHookListener& listener) {
  // The stop reaches the servers only once they run: a daemon stopped at once waits for that (a
  // second at most: servers that have all ended on an error never will).
  for (int waited = 0; waited < 1000 && !listener.server.is_running(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  listener.server.stop();
  for (std::thread& thread : listener.threads) thread.join();
}

}  // namespace tavrin
