#pragma once
// The planned-action text: one line of at most 300 characters naming a planned tool call. Built
// once per pipeline run; every layer and check uses the same string.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tavrin {

// The tool name, then "key=value" for the well-known keys in their fixed order, then the other
// non-empty string members in byte order of their keys; values cut to 80 characters, the whole
// to 300, without a marker.
std::string planned_action_text(std::string_view tool_name, const nlohmann::ordered_json& tool_input);

}  // namespace tavrin
