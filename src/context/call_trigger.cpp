#include "context/call_trigger.h"

#include <algorithm>
#include <string>
#include <vector>

#include "capture/redact.h"
#include "context/auto_fix_capture.h"
#include "runtime/event.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

// What the planned-action text keeps of a command: its first 80 characters.
constexpr std::size_t planned_command_chars = 80;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string_view> words_of(std::string_view s);
bool has_word(std::string_view s);

// The quote a command leaves open at its end, or 0.
char open_quote(std::string_view command) {
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (quote == 0 && c == '\\') {
      ++i;
    } else if (quote == '"' && c == '\\') {
      ++i;
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    }
  }
  return quote;
}

std::string trigger_command(std::string_view command) {
  std::string cut = normalize_command(command);
  if (cut.size() > planned_command_chars) {
    std::size_t end = planned_command_chars;
    // The planned-action text may end inside a word: keep whole words only.
    while (end > 0 && !is_space(cut[end])) --end;
    cut.resize(end);
  }
  while (!cut.empty() && (is_space(cut.back()) || cut.back() == '\\')) cut.pop_back();
  if (char q = open_quote(cut)) cut.push_back(q);
  return cut;
}

// The memory service refuses a command pattern without one word that is neither an option nor a
// glob, and a refused trigger would lose the record it comes with: such a call gets none.
bool has_literal_word(std::string_view command) {
  for (std::string_view w : words_of(command)) {
    std::size_t b = w.find_first_not_of("\"'`([{<\\");
    if (b == std::string_view::npos) continue;
    w = w.substr(b);
    if (w[0] != '-' && w.find_first_of("*?") == std::string_view::npos && has_word(w)) return true;
  }
  return false;
}

bool has_word(std::string_view s) {
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return false;
}

bool is_assignment(std::string_view w) {
  std::size_t eq = w.find('=');
  return eq != std::string_view::npos && eq > 0 && w.find_first_of("/-") > eq;
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The program and subcommand of each simple command: "git push", "npm test", "pytest" (a path or
// an option second is no subcommand). Wrappers (`sudo`, `env`, `npx`) and `cd` are passed over.
std::vector<std::string> programs(std::string_view command) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= command.size()) {
    std::size_t end = command.find_first_of(";&|", from);
    if (end == std::string_view::npos) end = command.size();
    std::vector<std::string_view> words = words_of(command.substr(from, end - from));
    std::size_t i = 0;
    while (i < words.size() && (is_assignment(words[i]) || words[i] == "sudo" || words[i] == "env" ||
                                words[i] == "npx" || words[i] == "time"))
      ++i;
    if (i < words.size() && words[i] != "cd") {
      std::string key(words[i].substr(words[i].rfind('/') == std::string_view::npos ? 0 : words[i].rfind('/') + 1));
      if (i + 1 < words.size()) {
        std::string_view sub = words[i + 1];
        bool plain = !sub.empty() && sub.find_first_not_of("abcdefghijklmnopqrstuvwxyz-:") == std::string_view::npos &&
                     sub[0] != '-';
        if (plain) key += " " + std::string(sub);
      }
      out.push_back(std::move(key));
    }
    from = end + 1;
  }
  return out;
}

// Of the two commands' distinct words that are not options, the share they have in common (the
// Dice coefficient): `pytest tests/test_api.py` and `python -m pytest tests/test_api.py` share two
// of five, each counted on both sides, 0.8.
double shared_word_share(std::string_view a, std::string_view b) {
  auto distinct = [](std::string_view command) {
    std::vector<std::string_view> out;
    for (std::string_view w : words_of(command)) {
      while (!w.empty() && (w.front() == '"' || w.front() == '\'' || w.front() == '(')) w.remove_prefix(1);
      while (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ')' || w.back() == ';')) w.remove_suffix(1);
      if (w.empty() || w[0] == '-' || !has_word(w)) continue;
      if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
    return out;
  };
  std::vector<std::string_view> first = distinct(a), second = distinct(b);
  if (first.empty() || second.empty()) return 0;
  std::size_t shared = 0;
  for (std::string_view w : first) shared += std::find(second.begin(), second.end(), w) != second.end();
  return 2.0 * static_cast<double>(shared) / static_cast<double>(first.size() + second.size());
}

// A success that shares this much of the failing command's words runs the same thing another way.
constexpr double related_word_share = 0.6;

}  // namespace

json call_trigger(std::string_view tool, const json& tool_input) {
  json trigger = json::object();
  trigger["tool"] = tool;
  if (tool == "Bash") {
    std::string command = trigger_command(redact(event_text_field(tool_input, "command")));
    if (!has_literal_word(command)) return nullptr;
    trigger["command"] = command;
  } else {
    std::string path = event_text_field(tool_input, "file_path");
    if (path.empty()) path = event_text_field(tool_input, "notebook_path");
    if (!has_word(path) || path.size() > 400) return nullptr;
    trigger["path"] = redact(path);
  }
  return json::array({std::move(trigger)});
}

bool related_calls(std::string_view tool, std::string_view failed_input, std::string_view success_input) {
  std::string failed = normalize_command(failed_input);
  std::string success = normalize_command(success_input);
  if (failed.empty() || success.empty()) return false;
  if (failed == success) return true;
  // A file tool's input names its file: only the same file can be its fix.
  if (tool != "Bash") return false;
  std::vector<std::string> failed_programs = programs(failed);
  if (failed_programs.empty()) return false;
  // The failing call's last program is the one that failed (`cd web && npm test`: npm test).
  const std::string& key = failed_programs.back();
  for (const std::string& p : programs(success))
    if (p == key) return true;
  // The same call by another program (`python -m pytest` after `pytest`, `bash ./run.sh` after
  // `./run.sh`): most of its words are the failure's.
  return shared_word_share(failed, success) >= related_word_share;
}

}  // namespace tavrin
