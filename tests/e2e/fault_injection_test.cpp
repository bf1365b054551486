// The built hook against a memory service that misbehaves and a state directory it cannot write:
// every run exits 0 without a signal and within the client's limits (connect 500 ms, whole request
// 3 s, answers over 32 MiB refused). The bound here is generous; the measured wall times are in
// bench/README.md ("Faults").
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "http_test_server.h"
#include "run_program.h"
#include "test_env.h"

namespace tavrin {
namespace {

using test::BodyDelivery;
using test::ProgramRun;
using test::ScriptedAnswer;

// A listener that accepts each connection and resets it at once (SO_LINGER 0).
struct ResettingListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  ResettingListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread = std::thread([this] {
      while (!stop) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) break;
        linger hard{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(c);
      }
    });
  }
  ~ResettingListener() {
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
};

std::string deep_body() { return R"({"records":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}"; }

std::string many_keys_body() {
  std::string body = R"({"records":[{"kind":"tool_call","text":"TOOL: Bash","meta":{)";
  for (int i = 0; i < 200'000; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return body + "}}]}";
}

const std::string record = R"({"id":"r1","kind":"tool_call","text":"TOOL: Bash","tags":["claude-code"],"ts":1700000000000})";

// The events of one run of cases: the session-start layers read records, a tool result writes one,
// a planned tool use asks for mistakes and history.
const std::string events[] = {
    R"({"hook_event_name":"SessionStart","session_id":"s1","cwd":"/home/u/p","source":"startup"})",
    R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls","description":"List files"},"tool_response":{"stdout":"a","stderr":"","interrupted":false}})",
    R"({"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash","tool_input":{"command":"rm -rf build","description":"Clean the build"}})",
    R"({"hook_event_name":"UserPromptSubmit","session_id":"s1","prompt":"why does the build fail"})",
};

struct FaultTest : ::testing::Test {
  test::TempDir home;

  ProgramRun run(const std::string& url, const std::string& event) {
    test::ProgramInput input;
    input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
                 {"TAVRIN_NATIVE_FULL_TAKEOVER", "1"}, {"TAVRIN_API_KEY", "tv_test_key"}, {"TAVRIN_URL", url},
                 {"TAVRIN_AUTO_RECORD", "proj"}, {"TAVRIN_PRE_ACTION_RECALL", "1"}, {"TAVRIN_SIDECAR", "0"}};
    input.stdin_bytes = event;
    input.timeout_s = 60;
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }

  std::vector<ProgramRun> run_events(const std::string& url) {
    std::vector<ProgramRun> runs;
    for (const auto& event : events) runs.push_back(run(url, event));
    return runs;
  }

  // The wall time of the slowest run is printed for the figures.
  static void expect_clean_exits(const std::string& what, const std::vector<ProgramRun>& runs) {
    double slowest = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const ProgramRun& r = runs[i];
      EXPECT_EQ(r.exit_status, 0) << what << ": signal " << r.signal << "\n" << events[i];
      EXPECT_FALSE(r.timed_out) << what;
      // The client's limits allow a few requests of 3 s one after another; nothing waits longer.
      EXPECT_LT(r.seconds, 20) << what << "\n" << events[i];
      slowest = std::max(slowest, r.seconds);
    }
    std::printf("[ fault    ] %-32s slowest run %.3f s\n", what.c_str(), slowest);
  }
};

TEST_F(FaultTest, ServiceFaults) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
  } cases[] = {
      {"slow (5 s before answering)", {200, R"({"records":[)" + record + "]}", 5000}},
      {"answers 500", {500, R"({"error":"internal"})"}},
      {"answers garbage", {200, "\x01\x02<html>not json"}},
      {"deeply nested body", {200, deep_body()}},
      {"many-keyed body", {200, many_keys_body()}},
      {"1 GiB body", {200, std::string(1 << 16, ' '), 0, {}, BodyDelivery::Huge}},
      {"endless body", {200, R"({"records":[)" + record + ",", 0, {}, BodyDelivery::Endless}},
      {"closes mid-body", {200, R"({"records":[)" + record + "]}", 0, {}, BodyDelivery::CutShort}},
      {"redirects", {302, "", 0, {{"Location", "http://127.0.0.1:1/v1/records/proj"}}}},
  };
  // The cases run side by side: each waits mostly on the client's time limits.
  std::vector<test::TestHttpServerPtr> services;
  std::vector<std::future<std::vector<ProgramRun>>> runs;
  for (const auto& c : cases) {
    services.push_back(test::start_http_server([&c](const test::RecordedRequest&) { return c.answer; }));
    runs.push_back(std::async(std::launch::async, [this, url = test::server_base_url(*services.back())] {
      return run_events(url);
    }));
  }
  ResettingListener resetting;
  expect_clean_exits("resets the connection", run_events("http://127.0.0.1:" + std::to_string(resetting.port)));
  for (std::size_t i = 0; i < runs.size(); ++i) expect_clean_exits(cases[i].what, runs[i].get());
}

TEST_F(FaultTest, StateDirectoryFaults) {
  auto service = test::start_http_server([](const test::RecordedRequest&) {
    return ScriptedAnswer{200, R"({"records":[)" + record + "]}"};
  });
  const std::string url = test::server_base_url(*service);
  const std::string state = home.path + "/tavrin-record";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);

  {
    // Full: no file may grow. The limit is inherited by the hook; a write past it fails with
    // EFBIG, or kills a process that leaves SIGXFSZ at its default.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &full);
    expect_clean_exits("state directory full", run_events(url));
    ::setrlimit(RLIMIT_FSIZE, &old);
  }

  // Read-only only binds a user other than root; as root this run is one more clean write.
  ASSERT_EQ(::chmod(state.c_str(), 0500), 0);
  expect_clean_exits("state directory read-only", run_events(url));
  ::chmod(state.c_str(), 0700);

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
    expect_clean_exits("state directory of another user", run_events(url));
    ::chown(state.c_str(), 0, 0);
  } else {
    std::printf("[ fault    ] state directory of another user: not run (needs root to give it away)\n");
  }
}

}  // namespace
}  // namespace tavrin
