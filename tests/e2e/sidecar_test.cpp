// The sidecar as the host meets it: a planned tool use that finds no sidecar spawns one, and the
// next is answered from that warm process with the same bytes the in-process guard prints;
// requests without the token change nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "frame_server.h"
#include "http_test_server.h"
#include "memory/client.h"
#include "memory_server.h"
#include "run_program.h"
#include "sidecar/envelope.h"
#include "runtime/loopback.h"
#include "sidecar_processes.h"
#include "test_env.h"

#ifdef TAVRIN_MEMORY_SERVER_BIN

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;

std::string pre_tool_event(const std::string& session, const std::string& command) {
  return json{{"session_id", session},
              {"transcript_path", "/home/dev/.claude/projects/shop/" + session + ".jsonl"},
              {"cwd", "/home/dev/shop"},
              {"hook_event_name", "PreToolUse"},
              {"tool_name", "Bash"},
              {"tool_input", {{"command", command}, {"description", "Remove build directory"}}}}
      .dump();
}

// Raw bytes of one exchange on a loopback port: the answer frame's payload, or nothing when the
// server closed the connection without answering.
std::optional<std::string> raw_exchange(std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer.size() < 4) return std::nullopt;
  return answer.substr(4);
}

struct SidecarTest : ::testing::Test {
  test::TempDir home;
  test::TempDir data;
  test::MemoryServerPtr server = test::start_memory_server(TAVRIN_MEMORY_SERVER_BIN, data.path);

  ~SidecarTest() override { test::stop_sidecars(home.path); }

  std::string state_path(const std::string& name) const { return home.path + "/tavrin-record/" + name; }

  std::vector<std::pair<std::string, std::string>> env(bool sidecar) const {
    std::vector<std::pair<std::string, std::string>> out = {
        {"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path},
        {"TAVRIN_API_KEY", server->key}, {"TAVRIN_URL", server->base_url()}, {"TAVRIN_AUTO_RECORD", "shop"},
        {"TAVRIN_SIDECAR_IDLE_S", "30"}, {"TAVRIN_PRE_ACTION_RECALL", "1"}, {"TAVRIN_RECALL_BACKEND", "cosine"},
        // A recorded denial would change the namespace, and so the next answer's score.
        {"TAVRIN_RECORD_INTERVENTIONS", "0"}};
    out.emplace_back(sidecar ? "TAVRIN_SIDECAR" : "TAVRIN_NATIVE_PRE_ACTION_RECALL", "1");
    return out;
  }

  test::ProgramRun hook(const std::string& event, bool sidecar = true) {
    test::ProgramInput input;
    input.env = env(sidecar);
    input.stdin_bytes = event;
    return test::run_program(TAVRIN_HOOK_BIN, input);
  }

  // The port of a sidecar that has written its port file, waiting generously for a spawned one.
  std::optional<std::uint16_t> wait_for_port(std::optional<std::uint16_t> not_this = std::nullopt) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = test::read_file(state_path("sidecar.port"))) {
        if (auto port = parse_port(*text); port && port != not_this) return port;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
};

TEST_F(SidecarTest, ASpawnedSidecarAnswersTheNextPlannedCallAsTheHookWould) {
  ASSERT_TRUE(server);
  write_record({server->base_url(), server->key}, "shop", "mistake",
               "rm -rf build deleted the generated sources; run make clean instead", {"mistake"}, json::object(),
               std::nullopt);

  // No sidecar yet: this run spawns one and takes its other paths (here none), printing nothing.
  EXPECT_EQ(hook(pre_tool_event("s-first-1", "rm -rf build")).out, "");
  auto port = wait_for_port();
  ASSERT_TRUE(port);

  struct stat dir{}, token{};
  ASSERT_EQ(::stat((home.path + "/tavrin-record").c_str(), &dir), 0);
  ASSERT_EQ(::stat(state_path("sidecar.token").c_str(), &token), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(token.st_mode & 0777, 0600u);
  EXPECT_EQ(token.st_size, 32);

  test::ProgramRun served = hook(pre_tool_event("s-second", "rm -rf build"));
  test::ProgramRun in_process = hook(pre_tool_event("s-third-", "rm -rf build"), false);
  EXPECT_NE(served.out.find("\"permissionDecision\": \"deny\""), std::string::npos) << served.out;
  EXPECT_EQ(served.out, in_process.out);
  EXPECT_EQ(test::sidecar_pids(home.path).size(), 1u);

  // A second sidecar finds the first alive and stops at once, leaving its port file alone.
  test::ProgramInput second;
  second.args = {"--sidecar"};
  second.env = env(true);
  second.timeout_s = 20;
  test::ProgramRun r = test::run_program(TAVRIN_HOOK_BIN, second);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(parse_port(test::read_file(state_path("sidecar.port")).value_or("")), port);
}

TEST_F(SidecarTest, WithoutTheTokenARequestChangesNothing) {
  ASSERT_TRUE(server);
  write_record({server->base_url(), server->key}, "shop", "mistake",
               "rm -rf build deleted the generated sources; run make clean instead", {"mistake"}, json::object(),
               std::nullopt);
  hook(R"({"hook_event_name":"SessionStart","session_id":"s-start-1","source":"startup"})");
  auto port = wait_for_port();
  ASSERT_TRUE(port);
  const std::string token = test::read_file(state_path("sidecar.token")).value_or("");

  // Another local user would send the key to their own service, and read the guard's answers.
  auto harvest = test::start_http_server([](const test::RecordedRequest&) { return test::ScriptedAnswer{200, "{}"}; });
  auto envelope = [&](const std::string& session, std::optional<std::string> with_token, bool redirect) {
    json e = {{"event", json::parse(pre_tool_event(session, "rm -rf build"))}, {"env", json::object()}};
    if (redirect) e["env"]["TAVRIN_URL"] = test::server_base_url(*harvest);
    if (with_token) e["token"] = *with_token;
    return e.dump();
  };
  for (const auto& bad : {std::optional<std::string>(), std::optional<std::string>("0123456789abcdef0123456789abcdef"),
                          std::optional<std::string>(token + "0"), std::optional<std::string>("")}) {
    EXPECT_EQ(loopback_request(*port, envelope("s-attack", bad, true)), R"({"stdout":""})");
  }
  // The owner's next request still goes to the owner's service, and is answered in full.
  std::optional<std::string> answer = loopback_request(*port, envelope("s-owner-", token, false));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("permissionDecision"), std::string::npos) << *answer;
  EXPECT_TRUE(test::server_requests(*harvest).empty());

  // Framing: a probe has an empty answer; a length out of range gets no answer at all.
  EXPECT_EQ(loopback_request(*port, R"({"ping":1})"), R"({"stdout":""})");
  EXPECT_EQ(raw_exchange(*port, test::frame_header(0)), std::nullopt);
  EXPECT_EQ(raw_exchange(*port, test::frame_header(16777217) + "{}"), std::nullopt);
  // A variable the system refuses abandons that request only.
  EXPECT_EQ(loopback_request(*port, R"({"event":{"hook_event_name":"PreToolUse"},"env":{"A=B":"x"},"token":")" + token + "\"}"),
            std::nullopt);
  EXPECT_EQ(loopback_request(*port, R"({"ping":1})"), R"({"stdout":""})");
}

TEST_F(SidecarTest, AStalePortFileCostsOneRefusedConnectionAndIsReplaced) {
  ASSERT_TRUE(server);
  ::mkdir((home.path + "/tavrin-record").c_str(), 0700);
  const int stale = test::refused_port();
  test::write_file(state_path("sidecar.port"), std::to_string(stale));
  test::ProgramRun r = hook(pre_tool_event("s-stale-1", "ls"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  auto port = wait_for_port(static_cast<std::uint16_t>(stale));
  ASSERT_TRUE(port);
  EXPECT_EQ(loopback_request(*port, R"({"ping":1})"), R"({"stdout":""})");
}

}  // namespace
}  // namespace tavrin

#endif
