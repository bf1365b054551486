#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <httplib.h>
#include <mutex>
#include <thread>

#include "guard/intervention.h"

namespace tavrin::test {

struct TestHttpServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<RecordedRequest> requests;
  HttpScript script;
};

void TestHttpServerStop::operator()(TestHttpServer* s) const {
  s->server.stop();
  if (s->thread.joinable()) s->thread.join();
  delete s;
}

TestHttpServerPtr start_http_server(HttpScript script) {
  TestHttpServerPtr s(new TestHttpServer);
  s->script = std::move(script);
  TestHttpServer* raw = s.get();
  auto handle = [raw](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.target, req.get_header_value("Api-Key"),
                             req.get_header_value("Content-Type"), req.body};
    {
      // Recorded before the script runs, so a request counts even when its answer is delayed or
      // the client gives up.
      std::lock_guard lock(raw->mutex);
      raw->requests.push_back(recorded);
    }
    // Called outside the lock.
    ScriptedAnswer answer = raw->script(recorded);
    if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    // Shared ownership because the content providers run after the handler has returned.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    // Ignores the offset and writes the whole body on every call, so the chunked stream goes on
    // until a write fails.
    auto repeat = [body](std::size_t, httplib::DataSink& sink) { return sink.write(body->data(), body->size()); };
    switch (answer.delivery) {
      case BodyDelivery::Whole: res.set_content(*body, "application/json"); break;
      case BodyDelivery::Endless: res.set_chunked_content_provider("application/json", repeat); break;
      case BodyDelivery::Huge:
        // Declares 1 GiB (1 << 30) and on each call writes at most `length` bytes, always from the
        // start of the body.
        res.set_content_provider(std::size_t{1} << 30, "application/json",
                                 [body](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(body->data(), std::min(length, body->size()));
                                 });
        break;
      case BodyDelivery::CutShort:
        res.set_content_provider(2 * body->size(), "application/json",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // Writes only at offset 0; the next call, at offset
                                   // body->size(), returns false and the connection ends with half
                                   // the declared length sent, e.g. "{}" declares 4 bytes and
                                   // sends 2.
                                   return offset == 0 && sink.write(body->data(), body->size());
                                 });
        break;
    }
  };
  // One request per connection: a kept-alive connection would hold stop() for seconds.
  s->server.set_keep_alive_max_count(1);
  s->server.Get(".*", handle);
  s->server.Post(".*", handle);
  s->server.Delete(".*", handle);
  // Binding before the thread starts makes the port known when this function returns.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  s->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  // stop() only reaches a server that is already running.
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

int server_port(const TestHttpServer& server) { return server.port; }

std::string server_base_url(const TestHttpServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port);
}

std::vector<RecordedRequest> server_requests(TestHttpServer& server) {
  std::lock_guard lock(server.mutex);
  return server.requests;
}

int refused_port() {
  // Bind a port, then close it: nothing listens there for the rest of the test.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // sin_port was zero, so bind took a free port; getsockname read it back before the close.
  return ntohs(address.sin_port);
}

MemoryClient client_for(const TestHttpServer& server) { return MemoryClient{server_base_url(server), "tv_testkey"}; }

std::vector<RecordedRequest> requests_after_writes(TestHttpServer& server) {
  // EXPECT_TRUE only records a failure; the requests seen so far are still returned.
  EXPECT_TRUE(wait_for_interventions(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  return server_requests(server);
}

}  // namespace tavrin::test
