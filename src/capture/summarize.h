#pragma once
// The one-line, redacted summary of a tool call's input that records and keys carry in place of
// the whole input.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tavrin {

std::string summarize_tool_action(std::string_view tool, const nlohmann::ordered_json& input);

}  // namespace tavrin
