// The product as a new user gets it: `cmake --install` into a prefix of a fresh HOME, then
// `tavrin install` exactly as the README says, with no user service manager and nothing set. The
// test then plays the host: it reads the hook entries back from the written settings and runs
// exactly those commands (or posts to the HTTP hooks they name), and plays the agent through the
// MCP server that install registered, with the key its headers helper gives. It runs alone: the
// local memory service takes its fixed port, which the other tests' hooks would reach by default.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "run_program.h"
#include "test_env.h"

#if defined(TAVRIN_BUILD_DIR) && defined(TAVRIN_CMAKE_COMMAND)

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A user's settings file as it was before: install must give it back byte for byte.
const std::string user_settings = R"json({
  "model": "opus",
  "hooks": {},
  "permissions": {
    "allow": [
      "Bash(npm test)"
    ]
  }
}
)json";

const std::string mistake_text =
    "Running `rm -rf dist` deleted the signed release artifacts; use make clean instead of rm -rf dist";

enum class Way { Command, Http };

struct OutOfTheBox : ::testing::TestWithParam<Way> {
  test::TempDir home;
  std::string prefix = home.path + "/.local";
  std::string tavrin = prefix + "/bin/tavrin";
  std::string settings_path = home.path + "/.claude/settings.json";
  std::string project = home.path + "/shop";
  json settings;

  std::vector<std::pair<std::string, std::string>> env() const {
    // The host's environment: HOME and a PATH without the prefix and without a service manager.
    return {{"HOME", home.path}, {"PATH", home.path + "/no-bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  }

  test::ProgramRun run(const std::string& program, std::vector<std::string> args, const std::string& input = "") {
    test::ProgramInput in;
    in.args = std::move(args);
    in.env = env();
    in.stdin_bytes = input;
    in.timeout_s = 60;
    return test::run_program(program, in);
  }

  // A command of the settings, run as the host runs it: through the shell, the event on its input.
  test::ProgramRun run_shell(const std::string& command, const std::string& input = "") {
    return run("/bin/sh", {"-c", command}, input);
  }

  void TearDown() override {
    // Whatever happened, nothing of this test keeps running.
    run(tavrin, {"uninstall"});
  }

  // The answer the host gets for one event, by the entry the settings name for it.
  std::string answer(const json& event) {
    const std::string name = event["hook_event_name"];
    const json& hook = settings["hooks"][name][0]["hooks"][0];
    if (hook["type"] == "command") {
      test::ProgramRun r = run_shell(hook["command"], event.dump());
      EXPECT_EQ(r.exit_status, 0) << name << ": " << r.err;
      return r.out;
    }
    // An HTTP hook: the headers with the environment variables the entry allows filled in.
    std::string url = hook["url"];
    std::string token = settings["env"]["TAVRIN_DAEMON_TOKEN"];
    std::string authorization = hook["headers"]["Authorization"];
    authorization.replace(authorization.find("$TAVRIN_DAEMON_TOKEN"), 20, token);
    std::string rest = url.substr(url.find("://") + 3);
    std::string host_port = rest.substr(0, rest.find('/'));
    httplib::Client client(host_port.substr(0, host_port.find(':')), std::stoi(host_port.substr(host_port.find(':') + 1)));
    client.set_read_timeout(10, 0);
    auto response = client.Post(rest.substr(rest.find('/')), {{"Authorization", authorization}}, event.dump(),
                                "application/json");
    EXPECT_TRUE(response) << name;
    if (!response) return {};
    EXPECT_EQ(response->status, 200) << name;
    return response->body == "{}" ? "" : response->body;
  }

  json event(const std::string& session, const std::string& name) {
    return {{"session_id", session},
            {"transcript_path", home.path + "/.claude/projects/shop/" + session + ".jsonl"},
            {"cwd", project},
            {"hook_event_name", name}};
  }
  json bash(const std::string& session, const std::string& name, const std::string& command, const std::string& description) {
    json e = event(session, name);
    e["tool_name"] = "Bash";
    e["tool_input"] = {{"command", command}, {"description", description}};
    e["tool_use_id"] = "toolu_" + std::to_string(std::hash<std::string>{}(session + name + command) % 100000000);
    return e;
  }

  // The agent's side: one MCP tool call with the headers the registered helper prints.
  json mcp_call(const std::string& tool, const json& arguments) {
    json config = json::parse(test::read_file(home.path + "/.claude.json").value_or("{}"));
    const json& server = config["mcpServers"]["tavrin"];
    test::ProgramRun helper = run_shell(server["headersHelper"]);
    EXPECT_EQ(helper.exit_status, 0) << helper.err;
    json headers = json::parse(helper.out, nullptr, false);
    EXPECT_TRUE(headers.is_object()) << helper.out;
    httplib::Headers sent{{"Accept", "application/json, text/event-stream"}};
    for (auto it = headers.begin(); it != headers.end(); ++it) sent.emplace(it.key(), it.value().get<std::string>());
    std::string url = server["url"];
    std::string rest = url.substr(url.find("://") + 3);
    std::string host_port = rest.substr(0, rest.find('/'));
    httplib::Client client(host_port.substr(0, host_port.find(':')), std::stoi(host_port.substr(host_port.find(':') + 1)));
    json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                 {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                             {"clientInfo", {{"name", "claude-code"}, {"version", "2"}}}}}};
    auto first = client.Post(rest.substr(rest.find('/')), sent, init.dump(), "application/json");
    EXPECT_TRUE(first && first->status == 200);
    if (first && first->has_header("Mcp-Session-Id")) sent.emplace("Mcp-Session-Id", first->get_header_value("Mcp-Session-Id"));
    json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", arguments}}}};
    auto response = client.Post(rest.substr(rest.find('/')), sent, call.dump(), "application/json");
    EXPECT_TRUE(response && response->status == 200);
    if (!response) return {};
    std::string body = response->body;
    // A server may answer in an event stream: the data line holds the message.
    if (auto data = body.find("data: "); body.rfind('{', 0) != 0 && data != std::string::npos) body = body.substr(data + 6);
    return json::parse(body, nullptr, false);
  }

  // The records of the namespace, through the user's own command.
  std::string memory_list() { return run(tavrin, {"memory", "list", "claude_code", "--json"}).out; }
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (memory_list().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

json merged(json event, const json& more) {
  for (auto it = more.begin(); it != more.end(); ++it) event[it.key()] = it.value();
  return event;
}

std::vector<int> pids_in(const std::vector<std::string>& files) {
  std::vector<int> pids;
  for (const std::string& file : files) {
    if (auto text = test::read_file(file)) pids.push_back(std::atoi(text->c_str()));
  }
  return pids;
}

bool gone(int pid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A listener on the memory service's fixed loopback port, or -1 when the port is taken.
int listen_on_fixed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(41730);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether the memory service could listen on its fixed loopback port now. The port lies in the
// range the kernel hands out to outgoing connections, so a live connection of another test can
// hold it for a while, as can a listener.
bool fixed_port_free() {
  int fd = listen_on_fixed_port();
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TEST_P(OutOfTheBox, TheNextSessionGetsTheLessonsTheRecallTheDenyAndTheFix) {
  // This test runs alone, but what other tests left (a service another `tavrin install` started,
  // a connection that took the port as its own) may hold the fixed port for a while.
  auto free_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fixed_port_free() && std::chrono::steady_clock::now() < free_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fixed_port_free()) << "127.0.0.1:41730, the memory service's port, is still taken";
  // The README's set-up, word for word, and nothing else.
  test::ProgramRun installed_programs =
      run(TAVRIN_CMAKE_COMMAND, {"--install", TAVRIN_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed_programs.exit_status, 0) << installed_programs.err;
  fs::create_directories(home.path + "/.claude");
  fs::create_directories(project);
  test::write_file(settings_path, user_settings);
  std::vector<std::string> install_args{"install"};
  if (GetParam() == Way::Http) install_args.push_back("--http");
  test::ProgramRun install = run(tavrin, install_args);
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("accepts the key"), std::string::npos) << install.out;
  settings = json::parse(test::read_file(settings_path).value_or("{}"));
  ASSERT_TRUE(settings["hooks"].contains("PreToolUse")) << settings.dump(2);
  // The key is in no file the host reads.
  std::string key = test::read_file(home.path + "/.local/share/tavrin-memory/keys").value_or("");
  ASSERT_FALSE(key.empty());
  key = key.substr(0, key.find('\n'));
  EXPECT_EQ(test::read_file(settings_path)->find(key), std::string::npos);
  EXPECT_EQ(test::read_file(home.path + "/.claude.json").value_or("").find(key), std::string::npos);

  // Session 1: a failing npm test, the agent records a mistake, the fix.
  const std::string s1 = "0d3f5a2e-7c41-4b8e-9a10-5f2c1e9b7d01";
  answer(merged(event(s1, "SessionStart"), {{"source", "startup"}}));
  json prompt = event(s1, "UserPromptSubmit");
  prompt["prompt"] = "run the test suite and fix what fails";
  answer(prompt);
  answer(bash(s1, "PreToolUse", "npm test", "Run the test suite"));
  json failure = bash(s1, "PostToolUseFailure", "npm test", "Run the test suite");
  failure["error"] = "Error: Cannot find module 'left-pad'\nRequire stack:\n- /home/dev/shop/test/index.test.js";
  answer(failure);
  // An agent takes a while to act on a failure; the daemon records it after answering.
  wait_for("\"tool_failure\"");
  json ingested = mcp_call("memory_records_ingest",
                           {{"namespace", "claude_code"}, {"items", {{{"text", mistake_text}, {"kind", "mistake"}}}}});
  ASSERT_FALSE(ingested.contains("error")) << ingested.dump();
  answer(bash(s1, "PreToolUse", "npm ci && npm test", "Install the locked dependencies and rerun the tests"));
  json success = bash(s1, "PostToolUse", "npm ci && npm test", "Install the locked dependencies and rerun the tests");
  success["tool_response"] = {{"stdout", "added 312 packages\n\n  42 passing (1s)\n"}, {"stderr", ""}, {"interrupted", false}};
  answer(success);
  answer(event(s1, "Stop"));
  answer(merged(event(s1, "SessionEnd"), {{"reason", "prompt_input_exit"}}));
  // The recordings run after each answer: wait until the fix is stored.
  ASSERT_TRUE(wait_for("\"kind\":\"fix\"")) << memory_list();

  // Session 2.
  const std::string s2 = "7b9c0e14-2d6f-4a3b-8c55-e1f0a9d2c602";
  std::string start = answer(merged(event(s2, "SessionStart"), {{"source", "startup"}}));
  json start_answer = json::parse(start, nullptr, false);
  ASSERT_TRUE(start_answer.is_object()) << "one JSON object: " << start;
  std::string start_context = start_answer["hookSpecificOutput"]["additionalContext"];
  EXPECT_NE(start_context.find("<lessons-digest"), std::string::npos) << start_context;
  EXPECT_NE(start_context.find("rm -rf dist"), std::string::npos) << start_context;
  EXPECT_NE(start_context.find("\n\n<"), std::string::npos) << "blocks a blank line apart: " << start_context;

  json prompt2 = event(s2, "UserPromptSubmit");
  prompt2["prompt"] = "npm test fails with Cannot find module left-pad again, what fixed it last time?";
  std::string recalled = answer(prompt2);
  EXPECT_NE(recalled.find("recalled-context"), std::string::npos) << recalled;
  EXPECT_NE(recalled.find("left-pad"), std::string::npos) << recalled;

  std::string deny = answer(bash(s2, "PreToolUse", "rm -rf dist", "Remove the build output"));
  json deny_answer = json::parse(deny, nullptr, false);
  ASSERT_TRUE(deny_answer.is_object()) << deny;
  EXPECT_EQ(deny_answer["hookSpecificOutput"]["permissionDecision"], "deny") << deny;

  std::string fix = answer(bash(s2, "PreToolUse", "npm test", "Run the test suite"));
  EXPECT_NE(fix.find("pre-action-solution"), std::string::npos) << fix;
  EXPECT_NE(fix.find("npm ci"), std::string::npos) << fix;

  // The daemon's log says what it answered, and never the key.
  test::ProgramRun logs = run(tavrin, {"logs"});
  EXPECT_NE(logs.out.find("PreToolUse"), std::string::npos) << logs.out << logs.err;
  EXPECT_NE(logs.out.find("deny"), std::string::npos) << logs.out;
  EXPECT_EQ(logs.out.find(key), std::string::npos);

  // Uninstall: the file as it was, and nothing left running.
  const std::string state = home.path + "/.local/state/tavrin-record";
  std::vector<int> pids = pids_in({state + "/daemon.pid", state + "/memory-server.pid"});
  EXPECT_EQ(pids.size(), 2u);
  test::ProgramRun uninstall = run(tavrin, {"uninstall"});
  EXPECT_EQ(uninstall.exit_status, 0) << uninstall.err;
  EXPECT_EQ(test::read_file(settings_path).value_or("<absent>"), user_settings) << uninstall.out;
  EXPECT_NE(uninstall.out.find("left in place"), std::string::npos) << uninstall.out;
  for (int pid : pids) EXPECT_TRUE(gone(pid)) << "still running: " << pid << "\n" << uninstall.out;
  json config = json::parse(test::read_file(home.path + "/.claude.json").value_or("{}"), nullptr, false);
  EXPECT_FALSE(config.contains("mcpServers")) << config.dump();
}

INSTANTIATE_TEST_SUITE_P(Ways, OutOfTheBox, ::testing::Values(Way::Command, Way::Http),
                         [](const auto& info) { return info.param == Way::Command ? "CommandHooks" : "HttpHooks"; });

// Another program holds the memory service's port: install says that the service could not start
// and why, rather than that it started.
using InstallOnATakenPort = OutOfTheBox;

TEST_P(InstallOnATakenPort, SaysTheServiceCouldNotStartAndWhy) {
  auto free_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fixed_port_free() && std::chrono::steady_clock::now() < free_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int holder = listen_on_fixed_port();
  ASSERT_GE(holder, 0) << "127.0.0.1:41730, the memory service's port, is still taken";
  // The holder answers nothing: each connection is closed as it comes.
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      pollfd p{holder, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        int c = ::accept4(holder, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ::close(c);
      }
    }
  });
  ASSERT_EQ(run(TAVRIN_CMAKE_COMMAND, {"--install", TAVRIN_BUILD_DIR, "--prefix", prefix}).exit_status, 0);
  test::ProgramRun install = run(tavrin, {"install"});
  done = true;
  closer.join();
  ::close(holder);
  EXPECT_EQ(install.exit_status, 0) << install.err;
  EXPECT_NE(install.out.find("tavrin-memory-server could not start: tavrin-memory-server: port 41730 on 127.0.0.1 "
                             "is already in use"),
            std::string::npos)
      << install.out;
  EXPECT_EQ(install.out.find("started tavrin-memory-server"), std::string::npos) << install.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, InstallOnATakenPort, ::testing::Values(Way::Command),
                         [](const auto&) { return "CommandHooks"; });

}  // namespace
}  // namespace tavrin

#endif
