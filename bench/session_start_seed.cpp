// Fills one namespace of the memory service named by TAVRIN_URL and TAVRIN_API_KEY with records
// for the session-start benchmarks. The hook's own kinds are made by the hook's record builder
// from made-up events, so their texts and tags are exactly what the hook writes.
//   realistic [N]  about N records (default 3000) from 60 sessions over 30 days: tool calls and
//                  failures, prompts, session starts and ends, sub-agents, tasks, interventions,
//                  and the agent's mistakes and lessons tagged session:<id> and prio:<level>,
//                  many recurring across sessions
//   largest        the most the context layers can show of records as the hook writes them: the
//                  100 newest are tool failures (the longest kind and tag list of a tool record),
//                  each with a text far beyond the excerpt, and there are 20 distinct lessons of
//                  300 characters
//   long-tag       one record whose single tag has 10 000 characters
// Usage: bench_session_start_seed NAMESPACE realistic [N] | largest | long-tag
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "capture/record.h"
#include "memory/client.h"
#include "runtime/text.h"

namespace {

using json = nlohmann::ordered_json;
using tavrin::HookEvent;

constexpr std::int64_t minute_ms = 60'000;
constexpr std::int64_t day_ms = 86'400'000;

std::mt19937_64 rng{20250611};

std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
// Small indexes far more often: a few lessons recur in many sessions, most in one.
std::size_t skewed(std::size_t n) {
  double u = std::uniform_real_distribution<double>(0, 1)(rng);
  return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u * u));
}

std::string hex(std::size_t digits) {
  static constexpr char alphabet[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out.push_back(alphabet[pick(16)]);
  return out;
}

std::string uuid() { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12); }

struct Items {
  json items = json::array();
  std::size_t serial = 0;

  void add(const std::string& kind, const std::string& text, const std::vector<std::string>& tags,
           const json& meta, std::int64_t ts) {
    json record = json::object();
    char id[64];
    std::snprintf(id, sizeof id, "cc-%lld-%08zx", static_cast<long long>(ts), ++serial);
    record["id"] = id;
    record["kind"] = kind;
    record["text"] = text;
    record["tags"] = tags;
    record["ts"] = ts;
    record["meta"] = meta.is_object() ? meta : json::object();
    items.push_back(std::move(record));
  }

  // What the takeover's recording stage writes for this event.
  void add_event(const HookEvent& event, std::int64_t ts) {
    if (auto record = tavrin::build_record(event)) add(record->kind, record->text, record->tags, record->meta, ts);
  }
};

HookEvent base_event(const char* name, const std::string& session, const std::string& cwd) {
  HookEvent event = HookEvent::object();
  event["hook_event_name"] = name;
  event["session_id"] = session;
  event["cwd"] = cwd;
  return event;
}

const char* const projects[] = {"/home/dev/src/tavrin-record-hook", "/home/dev/src/web-shop",
                                "/home/dev/work/data-pipeline"};
const char* const prompts[] = {
    "fix the failing test in the parser and run the whole suite again",
    "why does the build fail on a clean checkout? look at the CMake output",
    "add a --dry-run flag to the deploy script and document it in the README",
    "refactor the order service so that prices are computed in one place",
    "the nightly import job timed out twice this week, find out why",
    "write unit tests for the new rate limiter, including the burst case",
    "review the diff on this branch before I open the pull request",
    "rename the config option and keep the old name working for one release",
};
const char* const commands[] = {
    "git status", "git diff --stat", "make -j2", "ctest --output-on-failure", "npm test", "npm run lint",
    "grep -rn TODO src | head -20", "python3 -m pytest -x tests/unit", "git log --oneline -10",
    "cmake --build build -j2", "ls -la src", "docker compose ps",
};
const char* const files[] = {"src/parser.cpp", "src/parser.h", "src/orders/service.ts", "src/orders/price.ts",
                             "jobs/import.py", "tests/unit/parser_test.cpp", "README.md", "scripts/deploy.sh",
                             "src/limits/rate_limiter.py", "CMakeLists.txt"};
const char* const output_lines[] = {
    "[ 42%] Building CXX object src/CMakeFiles/core.dir/parser.cpp.o",
    "tests/unit/parser_test.cpp:118: Failure",
    "  Expected equality of these values:",
    "100% tests passed, 0 tests failed out of 212",
    "src/orders/service.ts:44:7  warning  Unexpected any. Specify a different type",
    "On branch feature/rate-limit",
    "Changes not staged for commit:",
    "	modified:   src/limits/rate_limiter.py",
    "PASS  src/orders/price.test.ts (1.8 s)",
    "ERROR: test_burst_allows_ten_requests (tests.unit.test_rate_limiter) ... FAILED",
    "import job: 18204 rows read, 0 rejected, took 612.4 s",
};
const char* const errors[] = {
    "Command failed with exit code 2: make: *** [Makefile:31: all] Error 2",
    "Command failed with exit code 1: 1 failed, 211 passed",
    "File has not been read yet. Read it first before writing to it.",
    "String to replace not found in file.",
    "Command timed out after 120000 ms",
};
const char* const subagents[] = {"general-purpose", "code-reviewer", "test-runner"};

// What the agent writes through its memory tools: short rules and longer post-mortems.
const char* const lessons[] = {
    "Run the whole test suite, not only the file you touched: the parser tests share fixtures.",
    "Never force-push to main; push a branch and open a pull request.",
    "Read a file before editing it; the edit tool refuses files it has not seen in this session.",
    "The nightly import times out when the staging database is being vacuumed; check pg_stat_activity "
    "before raising the timeout, and never raise it above 15 minutes because the next run then overlaps.",
    "Prices must be computed by PriceCalculator only; the order service had three copies of the VAT "
    "rounding and they disagreed on half-cent amounts.",
    "cmake --build on a clean checkout needs the submodules: run git submodule update --init first.",
    "Do not delete build/ to fix a stale header; touch the header or re-run cmake instead, a full "
    "rebuild takes twelve minutes on this machine.",
    "The deploy script reads DEPLOY_ENV, not ENV; the old name was removed in March.",
    "rm -rf on the wrong directory deleted uncommitted work; check the path with ls first.",
    "Rate limiter tests depend on the fake clock; a test that sleeps is flaky on CI.",
    "When a migration fails halfway, restore from the snapshot instead of editing the schema by hand: "
    "the half-applied migration left two indexes that the next migration could not drop, and the fix "
    "took an afternoon.",
    "Keep the old config option name working for one release and log a deprecation warning.",
    "npm test runs in watch mode when CI is unset; pass --watchAll=false in scripts.",
    "The linter's autofix rewrote generated files; exclude src/gen before running it.",
    "Review comments asked twice for smaller pull requests; split refactors from behaviour changes.",
    "docker compose ps shows the old container after a rename; use docker compose down --remove-orphans.",
};
const char* const priorities[] = {"prio:critical", "prio:high", "prio:low"};

// A lesson as the agent sometimes writes it again: different case or punctuation, same words.
std::string restated(std::string text) {
  if (chance(0.3) && !text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (chance(0.3) && text.ends_with('.')) text.back() = '!';
  return text;
}

void realistic(Items& out, std::size_t target) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  const std::size_t sessions = 60;
  const std::size_t per_session = std::max<std::size_t>(target / sessions, 8);
  for (std::size_t s = 0; s < sessions; ++s) {
    std::string session = uuid();
    std::string cwd = projects[skewed(std::size(projects))];
    std::int64_t ts = now - 30 * day_ms + static_cast<std::int64_t>(s) * (30 * day_ms / sessions);
    auto next_ts = [&] { return ts += 20'000 + static_cast<std::int64_t>(pick(70'000)); };

    HookEvent start = base_event("SessionStart", session, cwd);
    start["source"] = s % 4 == 0 ? "resume" : "startup";
    start["model"] = "model-large";
    out.add_event(start, next_ts());

    std::size_t made = 2;  // the start and the end
    while (made < per_session) {
      HookEvent prompt = base_event("UserPromptSubmit", session, cwd);
      prompt["prompt"] = prompts[pick(std::size(prompts))];
      out.add_event(prompt, next_ts());
      ++made;
      for (std::size_t t = 0, tools = 3 + pick(8); t < tools && made < per_session; ++t, ++made) {
        std::size_t tool = pick(10);
        bool failed = chance(0.1);
        HookEvent event = base_event(failed ? "PostToolUseFailure" : "PostToolUse", session, cwd);
        json input = json::object();
        if (tool < 5) {
          event["tool_name"] = "Bash";
          input["command"] = commands[pick(std::size(commands))];
        } else if (tool < 8) {
          event["tool_name"] = tool == 7 ? "Edit" : "Read";
          input["file_path"] = std::string("/home/dev/src/") + files[pick(std::size(files))];
          if (tool == 7) {
            input["old_string"] = "return total;";
            input["new_string"] = "return round_half_even(total);";
          }
        } else {
          event["tool_name"] = "Grep";
          input["pattern"] = "TODO|FIXME";
          input["path"] = "src";
        }
        event["tool_input"] = input;
        std::string stdout_text;
        for (std::size_t l = 0, n = 1 + skewed(12); l < n; ++l) {
          stdout_text += output_lines[pick(std::size(output_lines))];
          stdout_text += '\n';
        }
        if (failed) {
          event["error"] = errors[pick(std::size(errors))];
          event["tool_response"] = stdout_text;
        } else {
          event["tool_response"] = json{{"stdout", stdout_text}, {"stderr", ""}, {"exit_code", 0}};
        }
        out.add_event(event, next_ts());
      }
      if (chance(0.15)) {
        std::string type = subagents[pick(std::size(subagents))];
        HookEvent sub = base_event("SubagentStart", session, cwd);
        sub["agent_type"] = type;
        sub["agent_id"] = hex(12);
        sub["prompt"] = "Review the changes in src/ for missing tests and report the gaps.";
        out.add_event(sub, next_ts());
        sub["hook_event_name"] = "SubagentStop";
        out.add_event(sub, next_ts());
        made += 2;
      }
      if (chance(0.1)) {
        HookEvent task = base_event("TaskCreated", session, cwd);
        task["task_id"] = hex(6);
        task["task_title"] = "Split the order service";
        task["task_description"] = "Move price computation into PriceCalculator and delete the copies.";
        out.add_event(task, next_ts());
        task["hook_event_name"] = "TaskCompleted";
        out.add_event(task, next_ts());
        made += 2;
      }
      if (chance(0.1)) {
        // As the pre-action guard records a warning it gave.
        out.add("intervention", "INTERVENTION pre-action-recall: Bash command=git push --force origin main",
                {"intervention", "pre-action-recall"}, json{{"subtype", "pre-action-recall"}}, next_ts());
        ++made;
      }
      // The agent notes mistakes and lessons through its memory tools.
      for (std::size_t m = 0, n = chance(0.5) ? 1 + pick(3) : 0; m < n; ++m, ++made) {
        std::vector<std::string> tags = {"claude-code", "session:" + session};
        if (chance(0.5)) tags.push_back(priorities[pick(std::size(priorities))]);
        out.add(chance(0.6) ? "mistake" : "lesson", restated(lessons[skewed(std::size(lessons))]), tags,
                json::object(), next_ts());
      }
    }
    HookEvent end = base_event("SessionEnd", session, cwd);
    end["end_reason"] = "prompt_input_exit";
    out.add_event(end, next_ts());
  }
}

void largest(Items& out) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t ts = now - 40 * day_ms;
  std::string session = uuid();
  HookEvent start = base_event("SessionStart", session, projects[0]);
  out.add_event(start, ts += minute_ms);
  out.add("intervention", "INTERVENTION pre-action-recall: Bash command=git push --force origin main",
          {"intervention", "pre-action-recall"}, json{{"subtype", "pre-action-recall"}}, ts += minute_ms);
  // 20 distinct lessons, each 300 characters: the digest shows 240 of each.
  for (int i = 0; i < 20; ++i) {
    std::string text = "Lesson " + std::to_string(i) + ": ";
    for (std::size_t k = static_cast<std::size_t>(i); text.size() < 300; ++k) {
      text += lessons[k % std::size(lessons)];
      text += ' ';
    }
    text.resize(300);
    out.add("lesson", text, {"claude-code", "session:" + uuid(), "prio:critical"}, json::object(), ts += minute_ms);
  }
  // The newest 100: tool failures of make test, whose error and output run far past 120 characters.
  for (int i = 0; i < 100; ++i) {
    HookEvent event = base_event("PostToolUseFailure", session, projects[0]);
    event["tool_name"] = "Bash";
    event["tool_input"] = json{{"command", "make test"}};
    event["error"] = "Command failed with exit code 2: make test failed, the test suite reported " +
                     std::to_string(i + 1) + " failing tests in the parser and the rate limiter";
    std::string output;
    for (const char* line : output_lines) output += std::string(line) + "\n";
    event["tool_response"] = output;
    out.add_event(event, ts += minute_ms);
  }
}

void long_tag(Items& out) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  out.add("note", "A record written by another client, with one very long tag.",
          {std::string(10'000, 't')}, json::object(), now - minute_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_session_start_seed NAMESPACE realistic [N] | largest | long-tag\n");
    return 2;
  }
  auto client = tavrin::memory_client_from_env();
  if (!client) {
    std::fprintf(stderr, "TAVRIN_API_KEY is not set\n");
    return 2;
  }
  std::string ns = argv[1], mode = argv[2];
  Items out;
  if (mode == "realistic") {
    realistic(out, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 3000);
  } else if (mode == "largest") {
    largest(out);
  } else if (mode == "long-tag") {
    long_tag(out);
  } else {
    return 2;
  }
  const std::string url = client->base_url + "/v1/records/" + tavrin::percent_encode(ns);
  std::size_t written = 0;
  for (std::size_t at = 0; at < out.items.size(); at += 500) {
    json body = json::object();
    body["items"] = json::array();
    for (std::size_t i = at; i < std::min(at + 500, out.items.size()); ++i) body["items"].push_back(out.items[i]);
    auto answer = tavrin::post_json(*client, url, body);
    if (!answer || !answer->is_object() || !answer->contains("written")) {
      std::fprintf(stderr, "write to %s failed\n", ns.c_str());
      return 1;
    }
    written += (*answer)["written"].get<std::size_t>();
  }
  std::printf("%s: %zu records written (%s)\n", ns.c_str(), written, mode.c_str());
}
