#include "runtime/selftest.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "capture/json_display.h"
#include "capture/record.h"
#include "capture/redact.h"
#include "capture/summarize.h"
#include "runtime/fd_io.h"

namespace tavrin {

namespace {

using json = nlohmann::ordered_json;

// Unreadable input counts as empty text, and text that is not JSON as null.
json read_input() {
  std::string text = read_all_fd(STDIN_FILENO).value_or("");
  json value = json::parse(text, nullptr, false);
  // Returned by move: a copy of a deeply nested value would recurse once per level.
  if (value.is_discarded()) return json();
  return value;
}

const json& input_member(const json& input, const char* name) {
  static const json null_value;
  if (!input.is_object()) return null_value;
  auto it = input.find(name);
  return it == input.end() ? null_value : *it;
}

std::string input_text(const json& input, const char* name) {
  const json& value = input_member(input, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string op_redact(const json& input) { return redact(input_text(input, "text")); }

std::string op_json(const json& input) { return display_json(input_member(input, "value")); }

std::string op_summarize(const json& input) {
  return summarize_tool_action(input_text(input, "tool"), input_member(input, "input"));
}

std::string op_build_record(const json& input) {
  std::optional<MemoryRecord> record = build_record(input);
  if (!record) return {};
  json shown = json::object();
  shown["kind"] = record->kind;
  shown["text"] = record->text;
  shown["tags"] = record->tags;
  return display_json(shown);
}

struct Operation {
  std::string_view name;
  std::string (*run)(const json& input);
};

constexpr Operation operations[] = {
    {"redact", op_redact},
    {"json", op_json},
    {"summarize", op_summarize},
    {"build_record", op_build_record},
};

}  // namespace

void run_selftest(std::string_view operation, Sink& sink) {
  for (const Operation& op : operations) {
    if (op.name == operation) {
      sink += op.run(read_input());
      return;
    }
  }
}

}  // namespace tavrin
