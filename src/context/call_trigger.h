#pragma once
// The trigger the hook gives the records it writes about a call (a failure, a captured fix): the
// call's own command or file, so that the memory service matches the same call planned again
// structurally. And whether a success can be the fix of a failure at all.
#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrin {

// [{"tool": "Bash", "command": ...}] or [{"tool": <file tool>, "path": ...}]; null when the call
// names neither. The command is cut where the planned-action text cuts it (80 characters, at a
// word end), without trailing pagers and redirections, and its quotes are closed.
nlohmann::ordered_json call_trigger(std::string_view tool, const nlohmann::ordered_json& tool_input);

// A success resolves a failure only when it runs the same program and subcommand (in any of its
// simple commands: `pip install -e . && pytest ...` after `pytest ...`), or shares most of the
// failing command's words (`python -m pytest tests/x.py` after `pytest tests/x.py`), or names the
// same file.
// The inputs are the records' INPUT lines.
bool related_calls(std::string_view tool, std::string_view failed_input, std::string_view success_input);

}  // namespace tavrin
