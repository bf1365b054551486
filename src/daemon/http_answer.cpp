#include "daemon/http_answer.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace tavrin {

namespace {

using json = nlohmann::ordered_json;

bool is_joined_text(const std::string& key) { return key == "additionalContext" || key == "systemMessage"; }

void merge_into(json& into, const json& from) {
  for (auto it = from.begin(); it != from.end(); ++it) {
    auto found = into.find(it.key());
    if (found == into.end()) {
      into[it.key()] = *it;
    } else if (found->is_object() && it->is_object()) {
      merge_into(*found, *it);
    } else if (is_joined_text(it.key()) && found->is_string() && it->is_string()) {
      *found = found->get<std::string>() + "\n\n" + it->get<std::string>();
    }
  }
}

// The answers of the output, each a JSON object written whole; the sink never separates them.
std::vector<json> split_answers(std::string_view output) {
  std::vector<json> answers;
  std::size_t start = 0;
  while (start < output.size()) {
    start = output.find('{', start);
    if (start == std::string_view::npos) break;
    // The end of this object: the first closing brace, outside strings, at depth 0.
    int depth = 0;
    bool in_string = false, escaped = false;
    std::size_t end = start;
    for (; end < output.size(); ++end) {
      char c = output[end];
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        break;
      }
    }
    if (end >= output.size()) break;
    json answer = json::parse(output.substr(start, end + 1 - start), nullptr, false);
    if (answer.is_object()) answers.push_back(std::move(answer));
    start = end + 1;
  }
  return answers;
}

}  // namespace

std::string merge_answers(std::string_view output) {
  std::vector<json> answers = split_answers(output);
  if (answers.empty()) return {};
  json merged = json::object();
  for (const json& answer : answers) merge_into(merged, answer);
  return merged.dump();
}

}  // namespace tavrin
