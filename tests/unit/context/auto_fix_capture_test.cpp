#include "context/auto_fix_capture.h"
#include "context/call_trigger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "http_test_server.h"
#include "runtime/clock.h"
#include "test_env.h"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedAnswer;

TEST(AutoFixCapture, NormalizeCommand) {
  struct Case { const char* command; const char* normalized; };
  const Case cases[] = {
      {"npm test", "npm test"},
      {"  npm   test\t--watch=false ", "npm test --watch=false"},
      {"npm test | tail -n 20", "npm test"},
      {"npm test 2>&1 | tail -n 50", "npm test"},
      {"make 2>&1 | grep error | head -5 | less", "make | grep error"},
      {"pytest -x | cat", "pytest -x"},
      {"pytest -x |more", "pytest -x"},
      {"cat log.txt", "cat log.txt"},  // a pager as the only segment stays
      {"tail -f log | grep x", "tail -f log | grep x"},
      {"grep x log |", "grep x log |"},  // an empty last segment ends the stripping
      {"make > build.log", "make"},
      {"make >> build.log 2>/dev/null", "make"},
      {"make >build.log", "make"},
      {"make >>build.log", "make"},
      {"make 1>&2 2>$null", "make"},
      {"make 2>err.log", "make 2>err.log"},
      {"make >", "make"},
      {"npm test || true", "npm test || true"},
      {"", ""},
      {"| tail", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_command(c.command), c.normalized) << c.command;
}

TEST(AutoFixCapture, InputLine) {
  struct Case { const char* text; const char* line; };
  const Case cases[] = {
      {"TOOL: Bash\nINPUT: npm test \nRESULT: ok", "npm test"},
      {"TOOL FAILED: Bash\nINPUT:   make\t\nERROR: exit 2\nRESPONSE: ", "make"},
      {"TOOL: Bash\nINPUT: a\nINPUT: b", "a"},
      {"TOOL: Read\nINPUT:", ""},
      {"TOOL: Bash\nINPUT: last line", "last line"},
      {"TOOL FAILED: Bash\nERROR: boom", ""},
      {"input: lower case is no label", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(input_line(c.text), c.line) << c.text;
}

TEST(AutoFixCapture, TrivialRerun) {
  struct Case { const char* failure; const char* success; bool trivial; };
  const Case cases[] = {
      {"TOOL FAILED: Bash\nINPUT: npm test | tail -n 20\nERROR: exit 1",
       "TOOL: Bash\nINPUT: npm test 2>&1 | tail -n 50\nRESULT: 12 passing", true},
      {"TOOL FAILED: Bash\nINPUT: make\nERROR: exit 2", "TOOL: Bash\nINPUT: make > out.log\nRESULT: ", true},
      {"TOOL FAILED: Bash\nINPUT: npm test\nERROR: exit 1", "TOOL: Bash\nINPUT: npm ci && npm test\nRESULT: ok", false},
      {"TOOL FAILED: Bash\nINPUT: pytest | grep FAIL\nERROR: exit 1", "TOOL: Bash\nINPUT: pytest\nRESULT: ok", false},
      // Nothing to compare: a failure without an input line is never a re-run.
      {"TOOL FAILED: Bash\nERROR: exit 1", "TOOL: Bash\nINPUT: \nRESULT: ok", false},
      {"TOOL FAILED: Bash\nINPUT: 2>&1\nERROR: exit 1", "TOOL: Bash\nINPUT: \nRESULT: ok", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trivial_rerun(c.failure, c.success), c.trivial) << c.failure;
}

TEST(AutoFixCapture, FixRecord) {
  MemoryRecord fix = build_fix_record("TOOL FAILED: Bash\nINPUT: npm test\nERROR: exit 1",
                                      "TOOL: Bash\nINPUT: npm ci && npm test\nRESULT: ok", "Bash",
                                      "5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11", "agent-7f3a");
  EXPECT_EQ(fix.kind, "fix");
  EXPECT_EQ(fix.text,
            "TOOL FAILED: Bash\nINPUT: npm test\nERROR: exit 1\nRESOLVED-BY: TOOL: Bash\nINPUT: npm ci && npm test\n"
            "RESULT: ok\n(tavrin auto-captured fix for the Bash tool)");
  EXPECT_EQ(fix.tags, (std::vector<std::string>{"fix", "auto-capture", "tool:Bash",
                                                "session:5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11", "agent:agent-7f3a"}));
  EXPECT_EQ(fix.meta.dump(), R"({"tool":"Bash","auto_fix_capture":true,"session":"5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11",)"
                             R"("agent":"agent-7f3a"})");

  MemoryRecord bare = build_fix_record("f", "s", "Edit", "", "");
  EXPECT_EQ(bare.tags, (std::vector<std::string>{"fix", "auto-capture", "tool:Edit"}));
  EXPECT_EQ(bare.meta.dump(), R"({"tool":"Edit","auto_fix_capture":true,"session":"","agent":""})");

  // Excerpts are cut by characters, without a marker.
  const std::string failure = std::string(699, 'f') + "\xC3\xA9" + "tail";
  const std::string success = std::string(499, 's') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(build_fix_record(failure, success, "Bash", "", "").text,
            std::string(699, 'f') + "\xC3\xA9\nRESOLVED-BY: " + std::string(499, 's') +
                "\xE2\x82\xAC\n(tavrin auto-captured fix for the Bash tool)");
}

// ---- Against a scripted memory service ------------------------------------------------------

json failure(const std::string& tool, const std::string& command, std::int64_t age_ms) {
  return {{"id", "cc-f-" + command},
          {"kind", "tool_failure"},
          {"text", "TOOL FAILED: " + tool + "\nINPUT: " + command + "\nERROR: exit 1\nRESPONSE: "},
          {"tags", {"claude-code", "session:5b1e0c7a", "tool:" + tool, "failure"}},
          {"ts", now_ms() - age_ms},
          {"meta", {{"tool", tool}, {"success", false}}}};
}

json call(const std::string& tool, const std::string& command, std::int64_t age_ms) {
  return {{"id", "cc-c-" + command},
          {"kind", "tool_call"},
          {"text", "TOOL: " + tool + "\nINPUT: " + command + "\nRESULT: ok"},
          {"tags", {"claude-code", "tool:" + tool}},
          {"ts", now_ms() - age_ms}};
}

constexpr std::int64_t minute = 60'000;
const std::string success_text = "TOOL: Bash\nINPUT: npm ci && npm test\nRESULT: 14 passing";

struct CaptureTest : ::testing::Test {
  test::ScopedEnv env;
  test::TempDir home;  // no state directory inside: the failure summary is never cached
  json timeline = json::array();
  test::TestHttpServerPtr server = test::start_http_server([this](const RecordedRequest& request) {
    if (request.method == "GET") return ScriptedAnswer{200, json{{"records", timeline}}.dump()};
    return ScriptedAnswer{200, R"({"ok":true})"};
  });

  void SetUp() override {
    env.set("LOCALAPPDATA", home.path);
    env.unset("TAVRIN_AUTO_FIX_CAPTURE_GAP_MS");
  }

  void capture(const std::string& event_text, const std::string& record_text = success_text,
               std::optional<std::int64_t> ttl_days = std::nullopt) {
    HookEvent event = json::parse(event_text);
    TakeoverContext ctx{test::client_for(*server), "shop", ttl_days, event,
                        "PostToolUse"};
    auto_fix_capture(ctx, record_text);
  }

  // The texts of the records written, in order.
  std::vector<json> written() {
    std::vector<json> records;
    for (const auto& request : test::server_requests(*server)) {
      if (request.method != "POST") continue;
      json body = json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.contains("items")) continue;
      for (const json& item : body["items"]) records.push_back(item);
    }
    return records;
  }
};

const std::string bash_event =
    R"({"session_id":"5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11","agent_id":"a1b2c3","cwd":"/home/dev/shop",)"
    R"("hook_event_name":"PostToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"npm ci && npm test","description":"Reinstall and test"}})";

TEST_F(CaptureTest, WritesTheFixWithItsExactRequest) {
  timeline = json::array({call("Read", "package.json", minute), failure("Bash", "npm test", 2 * minute)});
  capture(bash_event, success_text, 14);

  auto sent = test::server_requests(*server);
  ASSERT_EQ(sent.size(), 3u);  // failure summary, the scan's timeline, the fix
  EXPECT_EQ(sent[0].target, "/v1/records/shop/timeline?limit=30");
  EXPECT_EQ(sent[1].target, "/v1/records/shop/timeline?limit=30");
  EXPECT_EQ(sent[2].method, "POST");
  EXPECT_EQ(sent[2].target, "/v1/records/shop");
  EXPECT_EQ(sent[2].api_key, "tv_testkey");

  json body = json::parse(sent[2].body);
  ASSERT_EQ(body["items"].size(), 1u);
  json item = body["items"][0];
  EXPECT_TRUE(item["id"].get<std::string>().starts_with("cc-"));
  EXPECT_GE(item["ts"].get<std::int64_t>(), now_ms() - minute);
  item.erase("id");
  item.erase("ts");
  EXPECT_EQ(item.dump(),
            json({{"kind", "fix"},
                  {"text", "TOOL FAILED: Bash\nINPUT: npm test\nERROR: exit 1\nRESPONSE: \nRESOLVED-BY: " + success_text +
                               "\n(tavrin auto-captured fix for the Bash tool)"},
                  {"tags", {"fix", "auto-capture", "tool:Bash", "session:5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11",
                            "agent:a1b2c3"}},
                  {"meta", {{"tool", "Bash"}, {"auto_fix_capture", true},
                            {"session", "5b1e0c7a-91d2-4f0e-8a63-2f4c9d0e7b11"}, {"agent", "a1b2c3"}}},
                  {"ttlDays", 14}})
                .dump());
  // Member order as written by the record client.
  EXPECT_TRUE(sent[2].body.find(R"("tags":["fix","auto-capture","tool:Bash","session:5b1e)") != std::string::npos);
}

// Which failure a success is paired with, if any: the newest failure of the same tool inside the
// window, and the scan stops at the first failure outside it.
TEST_F(CaptureTest, ScanOfTheTimeline) {
  struct Case { const char* name; json timeline; const char* gap; const char* fixed_command; };
  const Case cases[] = {
      {"newest failure of the tool", json::array({failure("Bash", "npm test", minute), failure("Bash", "npm run build", 2 * minute)}),
       nullptr, "npm test"},
      {"another tool's newer failure is passed over",
       json::array({failure("Edit", "Edit file_path=a.js", minute), failure("Bash", "npm test", 3 * minute)}), nullptr,
       "npm test"},
      // The scan trusts the newest-first order: nothing below an expired failure is looked at.
      {"a failure six minutes old ends the scan",
       json::array({failure("Edit", "x", 6 * minute), failure("Bash", "npm test", minute)}), nullptr, nullptr},
      {"just inside the window", json::array({failure("Bash", "npm test", 4 * minute + 50'000)}), nullptr, "npm test"},
      {"a shorter gap", json::array({failure("Bash", "npm test", 2 * minute)}), "60000", nullptr},
      {"a longer gap", json::array({failure("Bash", "npm test", 20 * minute)}), "1800000", "npm test"},
      {"gap 0 is the default", json::array({failure("Bash", "npm test", 4 * minute)}), "0", "npm test"},
      {"a negative gap is the default", json::array({failure("Bash", "npm test", 6 * minute)}), "-5", nullptr},
      {"an unparsable gap is the default", json::array({failure("Bash", "npm test", 4 * minute)}), "5m", "npm test"},
      {"only other tools failed", json::array({failure("Edit", "x", minute), call("Bash", "ls", minute)}), nullptr, nullptr},
      {"a trivial re-run is no fix", json::array({failure("Bash", "npm ci && npm test | tail -n 20", minute)}), nullptr,
       nullptr},
      {"an unrelated program is no fix", json::array({failure("Bash", "cargo build", minute)}), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server = test::start_http_server([&](const RecordedRequest& request) {
      if (request.method == "GET") return ScriptedAnswer{200, json{{"records", c.timeline}}.dump()};
      return ScriptedAnswer{200, "{}"};
    });
    if (c.gap) env.set("TAVRIN_AUTO_FIX_CAPTURE_GAP_MS", c.gap); else env.unset("TAVRIN_AUTO_FIX_CAPTURE_GAP_MS");
    capture(bash_event);
    auto records = written();
    if (!c.fixed_command) {
      EXPECT_TRUE(records.empty()) << records.front().dump();
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]["text"].get<std::string>().starts_with(
        std::string("TOOL FAILED: Bash\nINPUT: ") + c.fixed_command + "\nERROR:"))
        << records[0]["text"];
  }
}

TEST_F(CaptureTest, MalformedFailureRecords) {
  json no_text = failure("Bash", "npm test", minute);
  no_text.erase("text");
  json text_not_string = failure("Bash", "npm test", minute);
  text_not_string["text"] = 42;
  json float_ts = failure("Bash", "npm test", minute);
  float_ts["ts"] = static_cast<double>(now_ms());
  json tags_not_array = failure("Bash", "npm test", minute);
  tags_not_array["tags"] = "tool:Bash";
  json no_input = failure("Bash", "npm test", minute);
  no_input["text"] = "TOOL FAILED: Bash\nERROR: exit 1";

  struct Case { const char* name; json timeline; bool fixed; };
  const Case cases[] = {
      // The scan stops at the first matching failure, even when an older one has a text.
      {"failure without a text", json::array({no_text, failure("Bash", "make", 2 * minute)}), false},
      {"failure text not a string", json::array({text_not_string, failure("Bash", "make", 2 * minute)}), false},
      // A non-integer ts counts as 0, which is outside every window.
      {"ts not an integer", json::array({float_ts}), false},
      {"tags not an array", json::array({tags_not_array, failure("Bash", "npm test", 2 * minute)}), true},
      // Without the failing call nothing says the success resolved it.
      {"failure without an input line", json::array({no_input}), false},
      {"records not objects", json::array({"x", 7, nullptr, failure("Bash", "npm test", 2 * minute)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server = test::start_http_server([&](const RecordedRequest& request) {
      if (request.method == "GET") return ScriptedAnswer{200, json{{"records", c.timeline}}.dump()};
      return ScriptedAnswer{200, "{}"};
    });
    capture(bash_event);
    EXPECT_EQ(written().size(), c.fixed ? 1u : 0u);
  }
}

TEST_F(CaptureTest, CheapTestsComeFirst) {
  // No tool name: no request at all.
  timeline = json::array({failure("Bash", "npm test", minute)});
  capture(R"({"hook_event_name":"PostToolUse","tool_name":7})");
  EXPECT_TRUE(test::server_requests(*server).empty());

  // No recent failure: the summary's request only.
  timeline = json::array({call("Bash", "ls", minute), failure("Bash", "npm test", 31 * minute)});
  capture(bash_event);
  auto sent = test::server_requests(*server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/records/shop/timeline?limit=30");
}

TEST_F(CaptureTest, ServiceFailuresWriteNothing) {
  // The summary sees the failure; the scan's own timeline request then fails.
  for (int status : {500, 404}) {
    int gets = 0;
    server = test::start_http_server([&](const RecordedRequest& request) {
      if (request.method != "GET") return ScriptedAnswer{200, "{}"};
      if (++gets == 1) return ScriptedAnswer{200, json{{"records", {failure("Bash", "npm test", minute)}}}.dump()};
      return ScriptedAnswer{status, "{}"};
    });
    capture(bash_event);
    EXPECT_EQ(gets, 2);
    EXPECT_TRUE(written().empty());
  }
  const HookEvent event = json::parse(bash_event);
  TakeoverContext ctx{MemoryClient{"http://127.0.0.1:" + std::to_string(test::refused_port()), "k"}, "shop",
                      std::nullopt, event, "PostToolUse"};
  auto_fix_capture(ctx, success_text);  // returns quietly
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// A success is a fix only of a failure of the same program and subcommand, of mostly the same
// words, or of the same file.
TEST(AutoFixCapture, RelatedCalls) {
  struct Case { const char* tool; const char* failed; const char* success; bool related; };
  const Case cases[] = {
      {"Bash", "npm test", "npm ci && npm test", true},
      {"Bash", "pytest tests/test_orders.py -x", "pip install -e . && pytest tests/test_orders.py -x", true},
      {"Bash", "cmake --build build", "cmake -S . -B build --fresh && cmake --build build", true},
      {"Bash", "git push origin feature/login", "git pull --rebase origin feature/login && git push origin feature/login", true},
      {"Bash", "cd web && npm test", "cd web && npm install && npm test -- --watch=false", true},
      {"Bash", "npm run build", "sudo npm run build", true},
      {"Bash", "pytest tests/test_api.py", "python -m pytest tests/test_api.py -x", true},
      {"Bash", "./scripts/run_tests.sh --fast", "bash ./scripts/run_tests.sh --fast", true},
      {"Bash", "npm test", "cat package.json", false},
      {"Bash", "npm run build", "npm install", false},
      {"Bash", "pytest tests/test_api.py", "python -c 'import api'", false},
      {"Bash", "npm test", "npm install", false},
      {"Bash", "git push origin main", "git status", false},
      {"Bash", "curl -s localhost:8080/health", "npm test", false},
      {"Edit", "Edit /home/dev/shop/src/orders/service.py", "Edit /home/dev/shop/src/orders/service.py", true},
      {"Edit", "Edit /home/dev/shop/src/orders/service.py", "Edit /home/dev/shop/src/users/service.py", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(related_calls(c.tool, c.failed, c.success), c.related) << c.failed << " / " << c.success;
}

// The trigger the hook gives a failure: its own command as the planned-action text shows it.
TEST(AutoFixCapture, CallTrigger) {
  EXPECT_EQ(call_trigger("Bash", json{{"command", "npm test 2>&1 | tail -n 20"}}).dump(),
            R"([{"tool":"Bash","command":"npm test"}])");
  EXPECT_EQ(call_trigger("Edit", json{{"file_path", "/srv/app/settings.py"}, {"old_string", "a"}}).dump(),
            R"([{"tool":"Edit","path":"/srv/app/settings.py"}])");
  // Cut at a word end within 80 characters, an open quote closed.
  std::string cut = call_trigger("Bash", json{{"command", "psql -d app -c \"DELETE FROM users WHERE created_at < now() - "
                                                           "interval '1 year' AND deleted_at IS NULL\""}})[0]["command"];
  EXPECT_LE(cut.size(), 81u);
  EXPECT_EQ(cut.back(), '"') << cut;
  // Nothing the memory service would refuse, which would lose the failure with it.
  for (const char* command : {"&& ;", "-h", "./*.sh", "'*' -v"})
    EXPECT_TRUE(call_trigger("Bash", json{{"command", command}}).is_null()) << command;
  EXPECT_TRUE(call_trigger("Read", json::object()).is_null());
}

}  // namespace
}  // namespace tavrin
