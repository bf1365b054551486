#pragma once
// An HTTP server on 127.0.0.1 for protocol tests: it records every request and answers from a
// script given by the test.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "memory/client.h"

namespace tavrin::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string api_key;
  std::string content_type;
  std::string body;
};

// How the body of an answer goes out, for faults in the middle of an answer.
enum class BodyDelivery {
  Whole,
  Endless,   // chunked, the body repeated without end until the client hangs up
  Huge,      // a declared length of 1 GiB, the body repeated until the client hangs up
  CutShort,  // twice the body's length declared, the body sent, then the connection closed
};

struct ScriptedAnswer {
  int status = 200;
  std::string body = "{}";
  int delay_ms = 0;  // wait this long before answering
  std::vector<std::pair<std::string, std::string>> headers = {};
  BodyDelivery delivery = BodyDelivery::Whole;
};

using HttpScript = std::function<ScriptedAnswer(const RecordedRequest&)>;

struct TestHttpServer;
struct TestHttpServerStop {
  void operator()(TestHttpServer* server) const;
};
using TestHttpServerPtr = std::unique_ptr<TestHttpServer, TestHttpServerStop>;

TestHttpServerPtr start_http_server(HttpScript script);
int server_port(const TestHttpServer& server);
std::string server_base_url(const TestHttpServer& server);  // http://127.0.0.1:PORT
std::vector<RecordedRequest> server_requests(TestHttpServer& server);
// A memory client of `server`, with the key the tests use.
MemoryClient client_for(const TestHttpServer& server);

// The requests once the hook's background writes (interventions) have ended; a test fails if they
// have not ended within ten seconds.
std::vector<RecordedRequest> requests_after_writes(TestHttpServer& server);

// A loopback port with nothing listening on it.
int refused_port();

}  // namespace tavrin::test
