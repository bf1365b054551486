#include "guard/planned_action.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "capture/json_display.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view well_known_keys[] = {"command", "file_path", "url",       "query", "subject",
                                                "relation", "engine",   "namespace", "kg",    "description"};

// Null, false and empty strings, arrays and objects say nothing about the call.
bool is_empty_by_type(const json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return false;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();  // arrays and objects
}

void append_part(std::string& text, std::string_view key, const json& value) {
  std::string rendered = value.is_string() ? value.get<std::string>() : compact_json(value);
  text.push_back(' ');
  text.append(key);
  text.push_back('=');
  text += first_chars(rendered, 80);
}

}  // namespace

std::string planned_action_text(std::string_view tool_name, const json& tool_input) {
  std::string text(tool_name);
  if (tool_input.is_object()) {
    for (std::string_view key : well_known_keys) {
      auto it = tool_input.find(key);
      if (it != tool_input.end() && !is_empty_by_type(*it)) append_part(text, key, *it);
    }
    std::vector<std::pair<std::string_view, const json*>> others;
    for (auto it = tool_input.begin(); it != tool_input.end(); ++it) {
      const std::string& key = it.key();
      if (std::find(std::begin(well_known_keys), std::end(well_known_keys), key) != std::end(well_known_keys)) continue;
      if (it->is_string() && !it->get_ref<const std::string&>().empty()) others.emplace_back(key, &*it);
    }
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : others) append_part(text, key, *value);
  }
  return first_chars(text, 300);
}

}  // namespace tavrin
