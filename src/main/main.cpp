// The entry point: picks the run mode from the command line and, in hook mode, routes the event
// along its paths. Every run ends with exit status 0, whatever happens below.
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/subagent_capture.h"
#include "context/takeover.h"
#include "guard/pre_action.h"
#include "runtime/answer.h"
#include "runtime/debug_log.h"
#include "main/doctor.h"
#include "main/dynamic_twin.h"
#include "runtime/event.h"
#include "main/selftest.h"
#include "runtime/switches.h"
#include "runtime/text.h"
#include "runtime/version.h"
#include "sidecar/envelope.h"
#include "runtime/loopback.h"
#include "runtime/request_token.h"
#include "sidecar/server.h"
#include "sidecar/spawn.h"

namespace {

using namespace tavrin;

using Args = std::vector<std::string_view>;

bool has_arg(const Args& args, std::string_view flag) {
  for (std::string_view a : args) {
    if (a == flag) return true;
  }
  return false;
}

// The argument after the first --selftest, or the empty name.
std::string_view selftest_operation(const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--selftest") return i + 1 < args.size() ? args[i + 1] : std::string_view();
  }
  return {};
}

// The request to the daemon is built only when a port file names one, so that a run without a
// daemon costs one failed file open. The token goes along only when daemon.token exists (a
// tavrin-daemon wrote it), so the envelope to any other daemon stays as it was.
void daemon_fallback(std::string_view event_text, Sink& sink) {
  auto port = read_port_file("daemon.port");
  if (!port) return;
  auto answer = loopback_request(*port, build_request_envelope(event_text, read_request_token("daemon.token")));
  if (answer) sink += answer_stdout(*answer);
}

// Returns true when the sidecar answered (possibly with an empty text), which ends the run.
bool sidecar_path(std::string_view event_text, const std::optional<HookEvent>& event, Sink& sink) {
  if (!event) return false;
  const HookEvent& name_value = event_raw_field(*event, "hook_event_name");
  if (!name_value.is_string()) return false;
  const std::string& name = name_value.get_ref<const std::string&>();
  if (name == "PreToolUse") {
    if (auto port = read_port_file("sidecar.port")) {
      if (auto answer = loopback_request(*port, build_request_envelope(event_text, read_request_token("sidecar.token")))) {
        sink += answer_stdout(*answer);
        return true;
      }
    }
    spawn_sidecar();  // serves the next event, not this one
  } else if (name == "SessionStart") {
    spawn_sidecar();
  }
  return false;
}

// Whether this run asks the memory service from this process: an in-process path is on, or the
// event is a sub-agent's planned call, which is recorded here whatever the path.
bool run_asks_service(const std::optional<HookEvent>& event) {
  if (env_switch_standard("TAVRIN_NATIVE_FULL_TAKEOVER", IfUnset::Off) ||
      env_switch_standard("TAVRIN_NATIVE_PRE_ACTION_RECALL", IfUnset::Off)) {
    return true;
  }
  return event && env_switch_blank_is_on("TAVRIN_SUBAGENT_CAPTURE") && is_subagent_call(*event);
}

void run_hook(const Args& args, char** argv, Sink& sink) {
  // A host that closes its end early must not kill the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor a file-size limit (a full state directory): the write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  std::optional<std::string> text = read_event_text();
  if (!text || trim(*text).empty()) return;

  std::optional<HookEvent> event;
  bool parsed = false;
  auto parsed_event = [&]() -> const std::optional<HookEvent>& {
    if (!parsed) event = parse_event(*text), parsed = true;
    return event;
  };
  if (service_needs_dynamic_twin() && run_asks_service(parsed_event())) exec_dynamic_twin(argv, *text);

  try {
    subagent_capture(*text);
  } catch (...) {
  }

  if (env_switch_opt_in("TAVRIN_SIDECAR", {"1", "on", "true", "True"}) &&
      sidecar_path(*text, parsed_event(), sink)) {
    return;
  }

  if (env_switch_standard("TAVRIN_NATIVE_FULL_TAKEOVER", IfUnset::Off)) {
    bool context_only = has_arg(args, "--context-only");
    bool record_only = has_arg(args, "--record-only");
    TakeoverStages stages{context_only || !record_only, record_only || !context_only};
    debug_log("TAVRIN_NATIVE_FULL_TAKEOVER on -> daemon-less in-binary path");
    run_takeover(*text, stages, sink);
    return;
  }

  if (env_switch_standard("TAVRIN_NATIVE_PRE_ACTION_RECALL", IfUnset::Off)) {
    debug_log("TAVRIN_NATIVE_PRE_ACTION_RECALL on -> trying in-binary path");
    if (const auto& ev = parsed_event()) {
      if (auto context = run_pre_action(*ev)) {
        write_pretool_answer(sink, *context);
        return;
      }
    }
  }

  daemon_fallback(*text, sink);
}

constexpr const char* usage_text =
    "usage: tavrin-record-hook                 hook mode: one Claude Code hook event as JSON on standard input\n"
    "       tavrin-record-hook --doctor        a health report: settings, state, the memory service\n"
    "       tavrin-record-hook --sidecar       serve planned tool uses from a resident process\n"
    "       tavrin-record-hook --selftest OP   run one building block on JSON from standard input\n"
    "       tavrin-record-hook --version | --help\n"
    "\n"
    "Main settings (environment):\n"
    "  TAVRIN_API_KEY                   the memory service's key; without it nothing is recorded or recalled\n"
    "  TAVRIN_URL                       the memory service (default: the local one, http://127.0.0.1:41730)\n"
    "  TAVRIN_AUTO_RECORD               the namespace, e.g. myproj or team/myproj:30 (kept 30 days)\n"
    "  TAVRIN_NATIVE_FULL_TAKEOVER=1    handle every event in this process\n"
    "  TAVRIN_NATIVE_PRE_ACTION_RECALL=1  answer planned tool uses in this process\n"
    "  TAVRIN_SIDECAR=1                 answer planned tool uses from a resident sidecar\n"
    "  TAVRIN_NATIVE_DEBUG=1            debug lines on standard error\n"
    "\n"
    "Every setting, and how to wire the hook into Claude Code: README.md of tavrin-record-hook.\n";

// Modes that may ask the memory service and have not read standard input yet.
void hand_off_if_service_needs_twin(char** argv) {
  if (service_needs_dynamic_twin()) exec_dynamic_twin(argv, std::nullopt);
}

// Mode selection: the first rule whose flag appears anywhere on the command line decides.
void run(const Args& args, char** argv, Sink& sink) {
  if (has_arg(args, "--version") || has_arg(args, "-V")) {
    sink += program_name;
    sink += ' ';
    sink += program_version;
    sink += '\n';
  } else if (has_arg(args, "--help") || has_arg(args, "-h")) {
    // A person at a terminal, never the host: without this the hook would wait on standard input.
    sink += usage_text;
  } else if (has_arg(args, "--selftest")) {
    hand_off_if_service_needs_twin(argv);
    run_selftest(selftest_operation(args), sink);
  } else if (has_arg(args, "--doctor")) {
    hand_off_if_service_needs_twin(argv);
    print_doctor_report(sink);
  } else if (has_arg(args, "--sidecar")) {
    hand_off_if_service_needs_twin(argv);
    run_sidecar();
  } else {
    run_hook(args, argv, sink);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Sink sink;
  try {
    Args args(argv, argv + argc);
    run(args, argv, sink);
  } catch (...) {
    // Nothing below may block the agent: a failure is an empty answer.
  }
  flush_to_stdout(sink);
  // Layer threads are detached and may still run: leave without static destructors under them.
  std::_Exit(0);
}
