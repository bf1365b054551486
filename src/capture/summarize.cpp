#include "capture/summarize.h"

#include <nlohmann/json.hpp>

#include "capture/json_display.h"
#include "capture/redact.h"
#include "runtime/json_read.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t summary_chars = 300;

std::string_view field(const Json& input, const char* name) {
  const std::string* s = string_member(input, name);
  return s ? std::string_view(*s) : std::string_view();
}

// Tools summarised as their name and one member.
struct NamedField {
  std::string_view tool;
  const char* member;
};
constexpr NamedField named_fields[] = {
    {"Read", "file_path"}, {"Edit", "file_path"}, {"Write", "file_path"},
    {"Glob", "pattern"},   {"WebFetch", "url"},   {"WebSearch", "query"},
};

// The pattern kept on one line and readable: quoted with an apostrophe unless only the
// quotation mark avoids escaping, control characters as their backslash forms.
void append_quoted_pattern(std::string& out, std::string_view pattern) {
  const bool has_apostrophe = pattern.find('\'') != std::string_view::npos;
  const bool has_quote = pattern.find('"') != std::string_view::npos;
  const char q = has_apostrophe && !has_quote ? '"' : '\'';
  out.push_back(q);
  for (char c : pattern) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c == q) out.push_back('\\');
        out.push_back(c);
    }
  }
  out.push_back(q);
}

std::string summary_before_redaction(std::string_view tool, const Json& input) {
  // Strings redacted one by one first, as in the last row: a line break in a string is "\n" in
  // the JSON text, where a secret at the start of a line has lost its word boundary.
  if (!input.is_object()) return compact_json(redact_json(input));

  if (tool == "Bash") return first_chars(field(input, "command"), summary_chars);

  for (const auto& row : named_fields) {
    if (tool != row.tool) continue;
    std::string out(tool);
    out.push_back(' ');
    out += field(input, row.member);
    return out;
  }

  if (tool == "Grep") {
    std::string out = "Grep ";
    append_quoted_pattern(out, field(input, "pattern"));
    out += " in ";
    const std::string* path = string_member(input, "path");
    out += path ? std::string_view(*path) : std::string_view(".");
    return out;
  }

  if (tool == "Agent" || tool == "Task") {
    // An empty prompt still wins over the description: the call had a prompt, it was empty.
    const std::string* prompt = string_member(input, "prompt");
    return first_chars(prompt ? std::string_view(*prompt) : field(input, "description"),
                       summary_chars);
  }

  // No specific summary: every string is redacted before the cut, so that a secret cut in
  // half cannot slip past the final pass.
  return truncate_chars(display_json(redact_json(input)), summary_chars);
}

}  // namespace

std::string summarize_tool_action(std::string_view tool, const nlohmann::ordered_json& input) {
  return redact(summary_before_redaction(tool, input));
}

}  // namespace tavrin
