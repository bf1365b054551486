#include "main/selftest.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "capture/json_display.h"
#include "capture/record.h"
#include "capture/redact.h"
#include "capture/summarize.h"
#include "context/auto_extract.h"
#include "context/recall_block.h"
#include "recall/solution_recall.h"
#include "runtime/fd_io.h"
#include "runtime/json_parse.h"

namespace tavrin {

namespace {

using json = nlohmann::ordered_json;

// Unreadable input counts as empty text, and text that is not JSON as null.
json read_input() {
  std::string text = read_all_fd(STDIN_FILENO).value_or("");
  json value = parse_json(text);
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

// A member that is an array, else an empty one.
const json& input_array(const json& input, const char* name) {
  static const json empty = json::array();
  const json& value = input_member(input, name);
  return value.is_array() ? value : empty;
}

std::string op_recall_block(const json& input) {
  const json& records = input_array(input, "records");
  return build_recall_block(std::vector<json>(records.begin(), records.end()));
}

std::string op_extract(const json& input) {
  std::vector<std::string> ids;
  for (const json& id : input_array(input, "ids")) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return build_auto_extract_block(input_text(input, "ns"), input_array(input, "items"), ids).value_or("");
}

std::string op_solution(const json& input) {
  std::vector<SolutionEntry> entries;
  for (const json& entry : input_array(input, "solutions")) {
    SolutionEntry solution{"?", 0.0, ""};
    if (entry.is_object()) {
      if (auto it = entry.find("score"); it != entry.end() && it->is_number()) solution.score = it->get<double>();
      if (auto it = entry.find("kind"); it != entry.end() && it->is_string()) solution.kind = it->get<std::string>();
      if (auto it = entry.find("text"); it != entry.end() && it->is_string()) solution.text = it->get<std::string>();
    }
    entries.push_back(std::move(solution));
  }
  return build_solution_block(input_text(input, "action_sig"), entries);
}

struct Operation {
  std::string_view name;
  std::string (*run)(const json& input);
};

constexpr Operation operations[] = {
    {"recall_block", op_recall_block},
    {"extract", op_extract},
    {"solution", op_solution},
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
