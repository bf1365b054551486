#include "daemon/request.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "context/subagent_capture.h"
#include "context/takeover.h"
#include "runtime/event.h"
#include "runtime/guarded.h"
#include "runtime/json_parse.h"
#include "runtime/request_scope.h"
#include "runtime/request_token.h"

namespace tavrin {

using json = nlohmann::ordered_json;

DaemonAnswer serve_event(HookEvent event, RequestSettings settings) {
  auto scope = std::make_shared<RequestScope>();
  scope->settings = std::move(settings);
  RequestScopeGuard guard(scope);
  DaemonAnswer answer;
  auto shared = std::make_shared<const HookEvent>(std::move(event));
  std::function<void()> record;
  if (takeover_has_context(*shared)) {
    // The same order as a hook run in full takeover: the sub-agent capture first, then the stages.
    guarded([&] { subagent_capture_event(*shared); });
    try {
      record = run_takeover_answer_first(shared, TakeoverStages{}, answer.output);
    } catch (...) {
      answer.output.clear();
    }
  } else {
    // An answer that can say nothing is given at once, and the whole takeover runs after it (a
    // sub-agent's call is a planned tool use, which has a context: nothing to capture here).
    record = [shared] {
      Sink unused;
      if (auto recording = run_takeover_answer_first(shared, TakeoverStages{}, unused)) recording();
    };
  }
  if (record) {
    answer.record = [scope, record = std::move(record)] {
      RequestScopeGuard later(scope);
      guarded(record);
    };
  }
  return answer;
}

DaemonAnswer serve_event_text(std::string_view event_text, RequestSettings settings) {
  HookEvent event = parse_json(event_text);
  if (event.is_discarded()) return {};
  return serve_event(std::move(event), std::move(settings));
}

DaemonAnswer serve_envelope(std::string_view payload, std::string_view token) {
  json request = parse_json(payload);
  if (!request.is_object() || request.contains("ping") || !request.contains("event")) return {};
  // Without the token nothing of the request runs: the envelope carries the API key and the URL
  // it is sent to, and any local user can reach a loopback port.
  const json& presented = event_raw_field(request, "token");
  if (!presented.is_string() || !tokens_match(token, presented.get_ref<const std::string&>())) return {};
  RequestSettings settings;
  const json& env = event_raw_field(request, "env");
  if (env.is_object()) {
    for (auto it = env.begin(); it != env.end(); ++it) {
      if (it->is_string()) settings[it.key()] = it->get<std::string>();
    }
  }
  auto event = request.find("event");
  return serve_event(std::move(*event), std::move(settings));
}

}  // namespace tavrin
