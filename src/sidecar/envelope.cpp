#include "sidecar/envelope.h"

#include <nlohmann/json.hpp>

#include "runtime/json_parse.h"
#include "runtime/json_text.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

namespace {
constexpr const char* forwarded_variables[] = {
    "TAVRIN_API_KEY",         "TAVRIN_URL",         "TAVRIN_AUTO_RECORD",
    "TAVRIN_AUTO_RECALL",     "TAVRIN_PER_TURN_RECALL", "TAVRIN_AUTO_ROUTE",
    "TAVRIN_AUTO_REFLECT",    "TAVRIN_AUTO_EXTRACT", "TAVRIN_REDACT",
};
}  // namespace

std::string build_request_envelope(std::string_view event_text, const std::optional<std::string>& token) {
  std::string_view event = trim(event_text);
  std::string out;
  out.reserve(event.size() + 256);
  out += R"({"event":)";
  out += event.empty() ? std::string_view("{}") : event;
  out += R"(,"env":{)";
  bool first = true;
  for (const char* name : forwarded_variables) {
    auto value = env_text(name);
    if (!value) continue;
    if (!first) out.push_back(',');
    first = false;
    append_json_string_plain(out, name);
    out.push_back(':');
    append_json_string_plain(out, *value);
  }
  out += "}";
  if (token) {
    out += R"(,"token":)";
    append_json_string_plain(out, *token);
  }
  out += "}";
  return out;
}

std::string answer_stdout(std::string_view payload) {
  auto answer = parse_json(payload);
  if (!answer.is_object()) return {};
  auto it = answer.find("stdout");
  if (it == answer.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace tavrin
