#include "triggers.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "capture/destructive_action.h"
#include "runtime/hashing.h"
#include "runtime/json_parse.h"
#include "similarity.h"

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t max_wrapper_depth = 4;

// One shell word as the command line spells it after quote removal; `quoted` when any part of it
// stood in quotes (its words count as words of the command: `psql -c 'DROP TABLE users;'`).
struct RawWord {
  std::string text;
  bool quoted = false;
};
using RawSegment = std::vector<RawWord>;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits a command line into simple commands at `&&`, `||`, `;`, `|`, `&` and line ends outside
// quotes. A quote left open (a command cut short) closes at the end.
std::vector<RawSegment> split_command_line(std::string_view line, bool* unbalanced = nullptr) {
  std::vector<RawSegment> segments(1);
  RawWord word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) segments.back().push_back(std::move(word));
    word = RawWord{};
    in_word = false;
  };
  auto end_segment = [&] {
    end_word();
    if (!segments.back().empty()) segments.emplace_back();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\'' || c == '"') {
      std::size_t close = i + 1;
      while (close < line.size() && line[close] != c) {
        if (c == '"' && line[close] == '\\' && close + 1 < line.size()) ++close;
        ++close;
      }
      if (close >= line.size() && unbalanced) *unbalanced = true;
      for (std::size_t k = i + 1; k < close && k < line.size(); ++k) {
        if (c == '"' && line[k] == '\\' && k + 1 < close) ++k;
        word.text.push_back(line[k]);
      }
      word.quoted = true;
      in_word = true;
      i = close;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.text.push_back(line[++i]);
      in_word = true;
    } else if (is_space(c)) {
      if (c == '\n') end_segment();
      else end_word();
    } else if (c == ';' || c == '|' || c == '&') {
      // `2>&1` and `>&` redirect, they do not separate commands.
      if (c == '&' && i > 0 && line[i - 1] == '>') {
        word.text.push_back(c);
        in_word = true;
        continue;
      }
      end_segment();
      if (i + 1 < line.size() && (line[i + 1] == c)) ++i;
    } else {
      word.text.push_back(c);
      in_word = true;
    }
  }
  end_word();
  if (segments.back().empty()) segments.pop_back();
  return segments;
}

bool is_punctuation(char c) {
  return c == '"' || c == '\'' || c == '`' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '<' || c == '>' || c == ',' || c == ';' || c == ':';
}

// A word as patterns and commands are compared: lower-cased, without the punctuation around it
// (`users;`, `"DROP`, `./build/`). A word that is nothing but punctuation (`.`, `--`) stays. Short
// flags keep their case: `git branch -D` deletes what `git branch -d` refuses to.
std::string normal_word(std::string_view w) {
  std::size_t b = 0, e = w.size();
  while (b < e && is_punctuation(w[b])) ++b;
  if (e - b > 2 && w[b] == '.' && w[b + 1] == '/') b += 2;
  while (e > b && (is_punctuation(w[e - 1]) || ((w[e - 1] == '/' || w[e - 1] == '.') && e - b > 1))) --e;
  if (b == e) return to_lower(w);
  // A placeholder stands for any word: `brew upgrade <formula>`.
  if (w.size() > 2 && w.front() == '<' && w.back() == '>' && w.find_first_of(" <>", 1) == w.size() - 1) return "*";
  // An ellipsis stands for what the writer left out: `if=...` is any `if=`, `...` any word.
  if (std::size_t dots = w.find("...", b); dots != std::string_view::npos &&
      std::all_of(w.begin() + static_cast<std::ptrdiff_t>(dots), w.end(), [](char c) { return c == '.' || is_punctuation(c); }))
    return to_lower(w.substr(b, dots - b)) + "*";
  std::string_view core = w.substr(b, e - b);
  if (core.size() > 1 && core[0] == '-' && core[1] != '-') return std::string(core);
  return to_lower(core);
}

// The words a raw word stands for: a quoted argument is split at white space.
void append_words(const RawWord& raw, std::vector<std::string>& out) {
  if (!raw.quoted) {
    out.push_back(normal_word(raw.text));
    return;
  }
  std::size_t i = 0;
  while (i < raw.text.size()) {
    while (i < raw.text.size() && is_space(raw.text[i])) ++i;
    std::size_t start = i;
    while (i < raw.text.size() && !is_space(raw.text[i])) ++i;
    if (i > start) {
      std::string w = normal_word(std::string_view(raw.text).substr(start, i - start));
      if (!w.empty()) out.push_back(std::move(w));
    }
  }
}

std::vector<std::string> segment_words(const RawSegment& raw, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < raw.size(); ++i) append_words(raw[i], out);
  return out;
}

std::string_view program_name(std::string_view w) {
  std::size_t slash = w.rfind('/');
  return slash == std::string_view::npos ? w : w.substr(slash + 1);
}

bool is_assignment(std::string_view w) {
  std::size_t eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    char c = w[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

bool is_option(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

template <std::size_t N>
bool one_of(std::string_view w, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

// Options of the wrappers that take the next word as their value.
constexpr std::string_view sudo_valued[] = {"-u", "-g", "-h", "-p", "-C", "-D", "-U", "--user", "--group"};
constexpr std::string_view env_valued[] = {"-u", "-C", "--unset", "--chdir"};
constexpr std::string_view npx_valued[] = {"-p", "--package", "-c", "--call"};
constexpr std::string_view container_valued[] = {
    "-e", "--env", "-w", "--workdir", "-u", "--user", "-v", "--volume", "--name", "--entrypoint", "-p", "--publish",
    "--network", "-l", "--label", "--env-file", "-f", "--file", "--project-name", "--profile", "--mount", "--index"};

template <std::size_t N>
std::size_t skip_options(const RawSegment& raw, std::size_t i, const std::string_view (&valued)[N]) {
  while (i < raw.size() && is_option(raw[i].text) && raw[i].text != "--") {
    std::string_view w = raw[i].text;
    ++i;
    if (w.find('=') == std::string_view::npos && one_of(w, valued)) ++i;
  }
  return i;
}

// Where the command a simple command runs starts, wrappers taken off: the position of its first
// word in `raw` (0 when there is no wrapper), or a shell's `-c` script, which is a command line
// of its own.
struct Inner {
  std::size_t start = 0;
  const std::string* script = nullptr;
};

Inner inner_command(const RawSegment& raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t start = i;
    while (i < raw.size() && is_assignment(raw[i].text)) ++i;
    if (i >= raw.size()) break;
    std::string name = to_lower(program_name(raw[i].text));
    if (name == "sudo" || name == "doas") {
      i = skip_options(raw, i + 1, sudo_valued);
    } else if (name == "env") {
      i = skip_options(raw, i + 1, env_valued);
    } else if (name == "npx" || name == "bunx" || name == "pnpx" || name == "nohup" || name == "time" ||
               name == "exec" || name == "command") {
      i = skip_options(raw, i + 1, npx_valued);
    } else if (name == "sh" || name == "bash" || name == "zsh" || name == "dash") {
      std::size_t k = i + 1;
      bool script = false;
      while (k < raw.size() && is_option(raw[k].text)) {
        std::string_view o = raw[k].text;
        ++k;
        if (o[1] != '-' && o.find('c') != std::string_view::npos) {
          script = true;
          break;
        }
      }
      if (!script || k >= raw.size()) break;
      return {0, &raw[k].text};
    } else if (name == "docker" || name == "docker-compose" || name == "podman") {
      std::size_t k = i + 1;
      if (name != "docker-compose" && k < raw.size() && raw[k].text == "compose") {
        k = skip_options(raw, k + 1, container_valued);
      } else if (name == "docker-compose") {
        k = skip_options(raw, k, container_valued);
      }
      if (k >= raw.size()) break;
      std::string_view sub = raw[k].text;
      if (sub != "run" && sub != "exec") break;
      k = skip_options(raw, k + 1, container_valued);
      i = k + 1;  // past the service, container or image
    } else if (name == "kubectl" || name == "oc") {
      std::size_t dashes = i + 1;
      while (dashes < raw.size() && raw[dashes].text != "--") ++dashes;
      bool exec = false;
      for (std::size_t k = i + 1; k < dashes; ++k) exec = exec || raw[k].text == "exec";
      if (!exec || dashes >= raw.size()) break;
      i = dashes + 1;
    }
    if (i == start) break;
  }
  return {i < raw.size() ? i : 0, nullptr};
}

// Each simple command as written and, when a wrapper runs it, as the command it runs.
void add_segments(std::string_view command, std::size_t depth, std::vector<std::vector<std::string>>& out) {
  for (const RawSegment& raw : split_command_line(command)) {
    out.push_back(segment_words(raw));
    if (depth >= max_wrapper_depth) continue;
    Inner inner = inner_command(raw);
    if (inner.script) add_segments(*inner.script, depth + 1, out);
    else if (inner.start > 0) out.push_back(segment_words(raw, inner.start));
  }
}

// Database clients that take their statement after -c, -e or --eval; sqlite takes it after its file.
constexpr std::string_view database_clients[] = {"psql", "mysql", "mariadb", "mongosh", "mongo"};

// The statement a database client is given to run (`psql -c '...'`, `mysql -e '...'`, `sqlite3
// app.db '...'`, `mongosh --eval '...'`): what the call does, where the client and its connection
// only say where.
const std::string* client_statement(const RawSegment& raw, std::size_t start) {
  if (start >= raw.size()) return nullptr;
  std::string name = to_lower(program_name(raw[start].text));
  bool sqlite = name == "sqlite3" || name == "sqlite";
  if (!sqlite && !one_of(name, database_clients)) return nullptr;
  for (std::size_t k = start + 1; k + 1 < raw.size(); ++k) {
    std::string_view o = raw[k].text;
    if (o == "-c" || o == "--command" || o == "-e" || o == "--execute" || o == "--eval") return &raw[k + 1].text;
  }
  // sqlite3 takes the statement after the database file.
  if (sqlite)
    for (std::size_t k = start + 2; k < raw.size(); ++k)
      if (raw[k].quoted && !is_option(raw[k].text)) return &raw[k].text;
  return nullptr;
}

// A statement as a command line that keeps its backslashes: a statement is no shell text, and
// psql's `\d orders` is a command of its own.
std::string shell_literal(std::string_view statement) {
  std::string out;
  for (char c : statement) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Each simple command only as the command it runs, and a database client as the statement it runs.
void add_innermost(std::string_view command, std::size_t depth, std::vector<std::vector<std::string>>& out) {
  for (const RawSegment& raw : split_command_line(command)) {
    Inner inner = depth < max_wrapper_depth ? inner_command(raw) : Inner{};
    const std::string* statement = depth < max_wrapper_depth && !inner.script ? client_statement(raw, inner.start) : nullptr;
    if (inner.script) add_innermost(*inner.script, depth + 1, out);
    else if (statement) add_innermost(shell_literal(*statement), depth + 1, out);
    else out.push_back(segment_words(raw, inner.start));
  }
}

// `*` any run of characters, `?` one; `stop` ends what `*` may cross (a path's `/`).
bool glob_match(std::string_view pattern, std::string_view text, char stop = '\0') {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' ? text[t] != stop : lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos && (stop == '\0' || text[resume] != stop)) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool has_glob(std::string_view w) { return w.find_first_of("*?") != std::string_view::npos; }

// A cluster of short flags (`-rf`, `-fD`): letters after one dash.
bool is_flag_cluster(std::string_view w) {
  if (w.size() < 2 || w[0] != '-' || w[1] == '-') return false;
  return std::all_of(w.begin() + 1, w.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Whether a command's short-flag letters hold a flag letter. Case counts, except that `-r` and `-R`
// are one flag: every common program that takes both reads them as "recursive".
bool has_flag_letter(std::string_view letters, char c) {
  if (c == 'r' || c == 'R') return letters.find_first_of("rR") != std::string_view::npos;
  return letters.find(c) != std::string_view::npos;
}

bool word_matches(std::string_view pattern, std::string_view word) {
  return has_glob(pattern) ? glob_match(pattern, word) : pattern == word;
}

// The long options whose short letter every common program shares (`--force` is `-f` for rm, git
// push, docker and kubectl alike), so `-af` matches `--all --force` and `--force` matches `-f`.
char long_option_letter(std::string_view w) {
  if (w == "--force") return 'f';
  if (w == "--recursive") return 'r';
  if (w == "--all") return 'a';
  return '\0';
}

// The pattern's plain words appear in the command's words in order (extra words allowed); its
// options appear anywhere in the command, and a cluster of short flags is found by its letters,
// however the command spells them (`-rf`, `-fr`, `-r -f`).
std::string flag_letters(const std::vector<std::string>& words) {
  std::string letters;
  for (const std::string& w : words) {
    if (is_flag_cluster(w)) letters.append(w, 1);
    if (char c = long_option_letter(w)) letters += c;
  }
  return letters;
}

bool segment_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& words,
                     const std::string& letters) {
  std::size_t at = 0;
  for (const std::string& p : pattern) {
    if (is_flag_cluster(p)) {
      for (std::size_t k = 1; k < p.size(); ++k)
        if (!has_flag_letter(letters, p[k])) return false;
      continue;
    }
    if (is_option(p) && p != "--") {
      if (char c = long_option_letter(p); c && has_flag_letter(letters, c)) continue;
      if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return word_matches(p, w); }))
        return false;
      continue;
    }
    while (at < words.size() && !word_matches(p, words[at])) ++at;
    if (at >= words.size()) return false;
    ++at;
  }
  return true;
}

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

bool parts_match(const std::vector<std::string_view>& pattern, std::size_t p,
                 const std::vector<std::string_view>& path, std::size_t t) {
  if (p == pattern.size()) return t == path.size();
  if (pattern[p] == "**") {
    for (std::size_t k = t; k <= path.size(); ++k)
      if (parts_match(pattern, p + 1, path, k)) return true;
    return false;
  }
  return t < path.size() && glob_match(pattern[p], path[t]) && parts_match(pattern, p + 1, path, t + 1);
}

// A relative glob names the end of a path: `src/config/settings.py` is `**/src/config/settings.py`.
bool path_matches(std::string_view glob, std::string_view path) {
  std::string g = forward_slashes(glob);
  std::string p = forward_slashes(path);
  std::vector<std::string_view> pattern = path_parts(g);
  if (!g.starts_with("/") && !g.starts_with("**")) pattern.insert(pattern.begin(), "**");
  return parts_match(pattern, 0, path_parts(p), 0);
}

// The tools a trigger's tool stands for: the file-changing tools are one verb, so a lesson about
// editing a file also holds for writing it; reading is another verb.
std::string tool_family(std::string_view tool) {
  std::string t = to_lower(tool);
  if (t == "edit" || t == "multiedit" || t == "write" || t == "notebookedit") return "edit";
  return t;
}

bool is_file_tool(std::string_view tool) {
  std::string f = tool_family(tool);
  return f == "edit" || f == "read";
}

// A key of the trigger index: FNV-1a of the bytes, never 0.
std::uint64_t lookup_key(std::string_view bytes) {
  std::uint64_t h = fnv1a_64(bytes);
  return h == 0 ? 1 : h;
}

// The value of `key=` in a planned-action text, up to the next ` key=` of the planned-action
// layout (a command ends at its description; a path at the next member).
std::string action_value(std::string_view text, std::string_view key, bool up_to_description) {
  std::string marker = " " + std::string(key) + "=";
  std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::size_t start = at + marker.size();
  std::size_t end = text.size();
  if (up_to_description) {
    std::size_t d = text.find(" description=", start);
    if (d != std::string_view::npos) end = d;
  } else {
    std::size_t space = text.find(' ', start);
    while (space != std::string_view::npos && space < end) {
      std::size_t k = space + 1;
      while (k < text.size() && ((text[k] >= 'a' && text[k] <= 'z') || text[k] == '_')) ++k;
      if (k > space + 1 && k < text.size() && text[k] == '=') {
        end = space;
        break;
      }
      space = text.find(' ', space + 1);
    }
  }
  return std::string(text.substr(start, end - start));
}

}  // namespace

std::vector<std::vector<std::string>> command_segments(std::string_view command) {
  std::vector<std::vector<std::string>> out;
  add_segments(command, 0, out);
  return out;
}

std::string scored_action(std::string_view text) {
  std::size_t at = text.find(" command=");
  if (at == std::string_view::npos) return std::string(text);
  std::size_t start = at + 9;
  std::size_t end = text.find(" description=", start);
  if (end == std::string_view::npos) end = text.size();
  std::vector<std::vector<std::string>> segments;
  add_innermost(text.substr(start, end - start), 0, segments);
  std::string out(text.substr(0, start));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // A line end between simple commands ends the phrase of the one before.
    if (i > 0) out += "\n";
    for (std::size_t k = 0; k < segments[i].size(); ++k) {
      if (k > 0) out += ' ';
      out += segments[i][k];
    }
  }
  out += text.substr(end);
  return out;
}

PlannedCall planned_call(std::string_view text) {
  PlannedCall call;
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return call;
  std::string_view tool = text.substr(0, space);
  if (!std::all_of(tool.begin(), tool.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      }))
    return call;
  std::string command = action_value(text, "command", true);
  std::string path = action_value(text, "file_path", false);
  if (path.empty()) path = action_value(text, "notebook_path", false);
  if (command.empty() && path.empty()) return call;
  call.tool = to_lower(tool);
  call.family = tool_family(call.tool);
  if (!command.empty()) call.segments = command_segments(command);
  for (const auto& segment : call.segments) call.flag_letters.push_back(flag_letters(segment));
  call.path = std::move(path);
  call.only_looks = !command.empty() && command_only_looks(command);
  return call;
}

Trigger make_trigger(std::string_view tool, std::string_view command, std::string_view path,
                     const std::string& where, std::string& error) {
  Trigger t;
  t.tool = to_lower(tool);
  t.family = tool_family(t.tool);
  if (t.tool.empty()) {
    error = where + ".tool must be a tool name such as \"Bash\" or \"Edit\"";
    return t;
  }
  if (command.empty() == path.empty()) {
    error = where + " must have exactly one of command (a command pattern) and path (a file glob)";
    return t;
  }
  if (!command.empty()) {
    if (is_file_tool(t.tool)) {
      error = where + ": a " + std::string(tool) + " trigger names a path, not a command";
      return t;
    }
    bool unbalanced = false;
    for (const RawSegment& raw : split_command_line(command, &unbalanced)) {
      std::vector<std::string> words = segment_words(raw);
      if (!words.empty()) t.segments.push_back(std::move(words));
    }
    if (unbalanced) {
      error = where + ".command has a quote that is never closed: " + std::string(command);
      return t;
    }
    bool literal = false;
    for (const auto& segment : t.segments)
      for (const std::string& w : segment) literal = literal || (!has_glob(w) && !is_option(w));
    if (!literal) {
      error = where + ".command must name at least one word without * or ? that is not an option, such as "
                      "\"git push --force main\"";
      return t;
    }
    t.command = std::string(command);
    return t;
  }
  if (t.tool == "bash") {
    error = where + ": a Bash trigger names a command, not a path";
    return t;
  }
  std::string g = forward_slashes(path);
  bool literal = false;
  for (std::string_view part : path_parts(g))
    literal = literal || std::any_of(part.begin(), part.end(), [](char c) { return c != '*' && c != '?' && c != '.'; });
  if (!literal) {
    error = where + ".path must name a file or folder, such as \"**/src/config/settings.py\"; \"" +
            std::string(path) + "\" would match every file";
    return t;
  }
  t.path = std::string(path);
  return t;
}

bool trigger_matches(const Trigger& trigger, const PlannedCall& call) {
  if (call.tool.empty()) return false;
  if (trigger.tool != "*" && trigger.family != call.family) return false;
  if (!trigger.path.empty()) return !call.path.empty() && path_matches(trigger.path, call.path);
  if (trigger.segments.empty() || call.segments.empty()) return false;
  // Each simple command of the pattern matches a simple command of the call, in order.
  std::size_t at = 0;
  for (const auto& pattern : trigger.segments) {
    while (at < call.segments.size() && !segment_matches(pattern, call.segments[at], call.flag_letters[at])) ++at;
    if (at >= call.segments.size()) return false;
    ++at;
  }
  return true;
}

namespace {

// The words with which a lesson leads into the command it is about without being part of it:
// "never run X", "don't use X", "do not call X", "I ran X". Returns the position of the command's
// first word.
std::size_t past_lead_in(const std::vector<std::string>& words) {
  std::size_t k = 0;
  auto at = [&](std::string_view w) { return k < words.size() && words[k] == w; };
  if (at("when") && k + 2 < words.size() && (words[k + 1] == "i" || words[k + 1] == "we") && words[k + 2] == "ran") ++k;
  if (at("i") || at("we")) ++k;
  // "My edit to /etc/nginx/nginx.conf was reverted": a possessive is no program.
  if ((at("my") || at("our")) && k == 0) return 1;
  if (at("ran") || at("accidentally") || at("running") || at("using")) {
    while (at("ran") || at("accidentally") || at("running") || at("using")) ++k;
    return k;
  }
  bool prohibition = false;
  if (at("never") || at("don't") || at("dont") || at("avoid")) {
    ++k;
    prohibition = true;
  } else if (at("do") && k + 1 < words.size() && words[k + 1] == "not") {
    k += 2;
    prohibition = true;
  }
  if (!prohibition) return 0;
  if (at("run") || at("use") || at("call") || at("running") || at("using") || at("calling")) ++k;
  return k;
}

// The verbs with which a lesson says it changed a file, and the words between them and the file.
constexpr std::string_view changing_words[] = {
    "edit",     "editing",  "edited",    "hand-editing", "hand-edited", "write",     "writing",  "wrote",
    "change",   "changing", "changed",   "modify",       "modifying",   "modified",  "overwrite", "overwriting",
    "overwrote", "rewrite", "rewriting", "rewrote",     "deleting",    "removing"};
constexpr std::string_view articles[] = {"the", "a", "my", "our", "this"};
constexpr std::string_view file_prepositions[] = {"in", "under", "from", "to", "of"};

// Words with which a recommendation goes on from its command to when or how to run it ("run
// git clean -n first").
constexpr std::string_view recommendation_ends[] = {"first", "afterwards", "instead", "beforehand", "here", "again"};
// Words with which a lesson goes on from its command to how it ran ("npm run migrate with
// NODE_ENV=production hit the live database").
constexpr std::string_view opening_ends[] = {"with", "using", "via", "across"};
// The verbs with which a later clause recommends a command ("use X", "run X first"), and the words
// with which it says how a thing is done ("pulled with npm run i18n:pull", "change it only via
// helm upgrade --install").
constexpr std::string_view recommending_verbs[] = {"use", "run", "try", "prefer", "check"};
constexpr std::string_view recommending_ways[] = {"with", "via", "using", "through"};
constexpr std::size_t max_words_before_verb = 5;
constexpr std::string_view negations[] = {"never", "don't", "dont", "not", "avoid", "no", "without"};

// A word that names a file or folder: a path (`config/`, `~/.m2`) or a file name with an extension
// (`docker-compose.yml`).
bool looks_like_path(std::string_view w) {
  if (w.find("://") != std::string_view::npos) return false;
  if (w.find('/') != std::string_view::npos) return true;
  std::size_t dot = w.rfind('.');
  return dot != std::string_view::npos && dot > 0 && w.size() - dot >= 2 && w.size() - dot <= 6 &&
         std::all_of(w.begin() + static_cast<std::ptrdiff_t>(dot) + 1, w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A word with which a lesson goes on from its command to what the command did: a past tense
// ("formatted", "followed") or a verb of destruction ("deletes", "wipes").
constexpr std::string_view doing_verbs[] = {
    "deletes", "removes", "drops",  "wipes",   "overwrites", "replaces", "resets", "breaks",  "destroys", "kills",
    "truncates", "rewrites", "runs", "cascades", "skips",    "starts",   "takes",  "leaves",  "splits",   "does",
    "did",     "doesn't", "didn't", "can",     "can't",      "cannot",   "will",   "won't",   "would",    "should",
    "must",    "may",     "might"};
bool tells_what_it_did(std::string_view w) {
  if (one_of(w, doing_verbs)) return true;
  return w.size() >= 6 && w.ends_with("ed") && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A version number (`v1.9.0`, `2.4.1`, `v3`).
bool is_version(std::string_view w) {
  std::size_t i = w.starts_with("v") ? 1 : 0;
  if (i >= w.size() || !(w[i] >= '0' && w[i] <= '9')) return false;
  bool dot = false;
  for (std::size_t k = i; k < w.size(); ++k) {
    if (w[k] == '.') dot = true;
    else if (!(w[k] >= '0' && w[k] <= '9')) return false;
  }
  return i == 1 || dot;
}

constexpr std::string_view statement_keywords[] = {"drop",  "table",  "database", "delete", "from", "truncate",
                                                   "alter", "update", "insert",   "into",   "select", "view",
                                                   "index", "schema", "if",       "exists", "cascade"};

// A task of a task runner, named by its parts: `db:migrate`, `i18n:pull`.
bool is_task_name(std::string_view w) {
  std::size_t colon = w.find(':');
  return colon != std::string_view::npos && colon > 0 && colon + 1 < w.size() && w.find("://") == std::string_view::npos;
}

// The command words at the start of `words` (from `from`), up to where prose starts: a trigger of
// two words at least, two of them plain (not options or globs).
std::optional<Trigger> command_at(const std::vector<std::string>& words, std::size_t from, std::string_view clause,
                                  bool recommendation, std::size_t* stopped_at = nullptr) {
  std::vector<std::string> pattern;
  std::size_t i = from;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // "sed -i on docker-compose.yml": the file a command was run on is its target.
    if ((w == "on" || w == "in") && !pattern.empty() && i + 1 < words.size() && looks_like_path(words[i + 1])) continue;
    // `DELETE FROM wp_posts`: a statement's table is the target of its verb; its condition is the
    // example's own.
    if (w == "from" && !pattern.empty() && pattern.back() == "delete") {
      pattern.push_back(w);
      continue;
    }
    if (w == "where" && std::find(pattern.begin(), pattern.end(), "from") != pattern.end()) break;
    // Where a recommended command sends its output is the example's own: `conda env export >
    // environment.yml` (where the lesson's own command sent it may be its mistake: `pip freeze >
    // requirements.txt`).
    if (recommendation && (w == ">" || w == ">>")) break;
    if (!is_option(w) && (ends_command_phrase(w) || one_of(w, opening_ends) ||
                          (recommendation && one_of(w, recommendation_ends)) || (!pattern.empty() && tells_what_it_did(w)))) {
      // "use sed -i without the empty suffix" recommends less than the command its words spell,
      // where "use docker compose down without -v" names the option to leave out.
      if (recommendation && w == "without" && !(i + 1 < words.size() && is_option(words[i + 1]))) return std::nullopt;
      break;
    }
    // A release's version is an example too: `gh release delete v1.9.0` is the mistake for v3.2.0.
    if (is_version(w)) {
      pattern.push_back(w[0] == 'v' ? "v*" : "*");
      continue;
    }
    // A lesson's revision count is an example, not its point: `git reset --hard HEAD~3` is the
    // same mistake as `git reset --hard HEAD~2`.
    std::size_t mark = w.find_first_of("~^");
    if (mark != std::string::npos && mark > 0 && mark + 1 < w.size() &&
        std::all_of(w.begin() + static_cast<std::ptrdiff_t>(mark) + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      pattern.push_back(w.substr(0, mark + 1) + "*");
      continue;
    }
    pattern.push_back(w);
  }
  if (stopped_at) *stopped_at = i;
  std::size_t plain = 0;
  for (const std::string& w : pattern) plain += !is_option(w) && !has_glob(w);
  // A program with a long option names a command as well as a subcommand does (`pg_restore
  // --clean`). A recommendation says plainly that it names a command, so one word (`run blkid
  // first`, `db:migrate`), a program with any option (`nginx -t`) or options alone (`run it with
  // -n first`) will do; contrast_with_lesson reads them against the call.
  bool long_option = plain >= 1 && std::any_of(pattern.begin(), pattern.end(), [](const std::string& w) {
                       return w.size() > 2 && w.starts_with("--");
                     });
  if (recommendation ? pattern.empty() : (pattern.size() < 2 || (plain < 2 && !long_option))) return std::nullopt;
  // "DROP TABLE on the parent of the partitioned table": a statement's keywords without its target.
  if (std::all_of(pattern.begin(), pattern.end(), [](const std::string& w) { return one_of(w, statement_keywords); }))
    return std::nullopt;
  Trigger t;
  t.tool = "bash";
  t.family = "bash";
  t.segments.push_back(std::move(pattern));
  t.command = std::string(clause);
  return t;
}

// Where a text's first sentence ends: at a full stop after a word (not an ellipsis's, nor the `.`
// of `git checkout -- .`); npos when it has one sentence.
std::size_t sentence_end(std::string_view text) {
  for (std::size_t at = text.find(". "); at != std::string_view::npos; at = text.find(". ", at + 1)) {
    char before = at > 0 ? text[at - 1] : ' ';
    if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') || (before >= '0' && before <= '9') ||
        before == '/' || before == ')' || before == '"' || before == '\'' || before == '`')
      return at;
  }
  return std::string_view::npos;
}

// The shell parameter expansions of a text by their form, the variable's name left out:
// `${STAGE_DIR:?}` and `"${BUILD_ROOT:?}"/*` both hold `${:?}`.
std::vector<std::string> expansion_forms(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 2)) {
    std::size_t close = text.find('}', at);
    if (close == std::string_view::npos) break;
    std::size_t name = at + 2;
    while (name < close && (std::isalnum(static_cast<unsigned char>(text[name])) || text[name] == '_')) ++name;
    if (name < close) out.push_back("${" + std::string(text.substr(name, close + 1 - name)));
  }
  return out;
}

// Words with which a lesson may open before a colon, saying what kind of note it is.
constexpr std::string_view note_labels[] = {"careful", "lesson", "note", "note to self", "warning", "heads up",
                                            "reminder", "gotcha", "important", "til", "caution", "tip"};

// A lesson's opening clause: up to a line end or punctuation that ends it ("; ", ", ", ": ", " (",
// a dash), past a note's label ("Careful: ", "Note to self: "). A `--` before a path ends a
// command's options, not the clause: `git checkout -- .`.
std::string_view opening_clause(std::string_view text) {
  if (std::size_t colon = text.find(": "); colon != std::string_view::npos && colon <= 16 &&
                                           one_of(to_lower(text.substr(0, colon)), note_labels))
    text.remove_prefix(colon + 2);
  std::size_t end = std::min(text.find('\n'), sentence_end(text));
  for (std::string_view stop : {"; ", ", ", ": ", " (", " - "}) end = std::min(end, text.find(stop));
  for (std::size_t at = text.find(" -- "); at != std::string_view::npos && at < end; at = text.find(" -- ", at + 1)) {
    std::size_t next = at + 4;
    std::size_t word_end = std::min(text.size(), text.find(' ', next));
    std::string_view word = text.substr(next, word_end - next);
    if (word.empty() || word.find_first_of("./~") == std::string_view::npos) {
      end = at;
      break;
    }
  }
  return text.substr(0, std::min(end, text.size()));
}

// The words of a lesson's opening clause from where its command starts (lead-ins taken off).
std::vector<std::string> opening_words(std::string_view clause) {
  std::vector<RawSegment> raw = split_command_line(clause);
  if (raw.empty()) return {};
  std::vector<std::string> words = segment_words(raw.front());
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(past_lead_in(words)));
  return words;
}

// The host of a URL word (`https://api.example.com/v1` -> `api.example.com`), empty for no URL.
std::string_view url_host(std::string_view w) {
  std::size_t scheme = w.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view host = w.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  return host.substr(0, host.find(':'));
}

// The trigger of a lesson's opening clause, from its words past the lead-in.
std::optional<Trigger> opening_trigger(const std::vector<std::string>& words, std::string_view clause) {
  // "Editing src/config/settings.py by hand broke the deploy": a lesson about changing a file.
  if (!words.empty() && one_of(words[0], changing_words)) {
    std::size_t p = 1;
    while (p < words.size() && one_of(words[p], articles)) ++p;
    auto file_trigger = [](std::string path) {
      Trigger t;
      t.tool = "edit";
      t.family = "edit";
      t.path = std::move(path);
      return t;
    };
    auto named = [](const std::string& w) {
      return !is_option(w) && w.find_first_of("./") != std::string::npos &&
             std::any_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    if (p < words.size() && named(words[p])) return file_trigger(words[p]);
    // "Deleting lines from go.sum by hand": the file; "Editing an already-applied migration in
    // alembic/versions/": any file of that folder.
    for (std::size_t k = p; k + 1 < words.size() && k <= p + 3; ++k) {
      if (!one_of(words[k], file_prepositions) || !named(words[k + 1])) continue;
      std::string target = words[k + 1];
      if (looks_like_path(target) && target.find('/') == std::string::npos) return file_trigger(target);
      if (target.find('/') == std::string::npos) break;
      std::size_t last = target.rfind('/');
      if (looks_like_path(target.substr(last + 1)) && target.find('.', last) != std::string::npos) return file_trigger(target);
      while (!target.empty() && target.back() == '/') target.pop_back();
      return file_trigger(target + "/**");
    }
  }
  return command_at(words, 0, clause, false);
}

// A lesson's opening: its clause, the clause's words from the command on, and the trigger they
// make. An opening clause that only describes its command may give it in brackets right after:
// "Bumping the Gradle wrapper (./gradlew wrapper --gradle-version) past ...".
struct Opening {
  std::vector<std::string> words;
  std::optional<Trigger> trigger;
};

Opening read_opening(std::string_view text) {
  Opening o;
  std::string_view clause = opening_clause(text);
  o.words = opening_words(clause);
  o.trigger = opening_trigger(o.words, clause);
  // The opening found elsewhere than at the clause's start, when its words make a command there.
  auto adopt = [&](std::string_view inner, std::vector<std::string> words) {
    std::optional<Trigger> t = opening_trigger(words, inner);
    if (!t) return false;
    o.words = std::move(words);
    o.trigger = std::move(t);
    return true;
  };
  std::size_t after = static_cast<std::size_t>(clause.data() - text.data()) + clause.size();
  if (!o.trigger && text.substr(after).starts_with(" (")) {
    std::string_view rest = text.substr(after + 2);
    if (std::size_t close = rest.find(')'); close != std::string_view::npos) {
      std::string_view inner = rest.substr(0, close);
      std::vector<std::string> words = opening_words(inner);
      // "Editing an applied migration (db/migration/V12__add_index.sql)": the file it changed.
      if (!o.words.empty() && one_of(o.words[0], changing_words)) words.insert(words.begin(), o.words[0]);
      adopt(inner, std::move(words));
    }
  }
  // Or after a colon, where the lesson puts its advice first: "Prune the builder with --filter,
  // never with -af: docker buildx prune -af emptied the layer cache ...".
  if (std::size_t colon = text.find(": ", after); !o.trigger && colon != std::string_view::npos && colon < sentence_end(text)) {
    std::string_view inner = opening_clause(text.substr(colon + 2));
    adopt(inner, opening_words(inner));
  }
  // Or in the clause, after the way it was done, where the clause tells what was done or forbids
  // it: "When I extracted the support bundle with tar -xzf bundle.tgz -C / it unpacked ...",
  // "Loading a dump with mysql shop < dump.sql ran ...". An imperative gives the advice's way
  // instead ("Build the web bundle with npm run build:prod").
  std::string first = to_lower(clause.substr(0, clause.find(' ')));
  bool tells = first == "when" || first == "i" || first == "we" || one_of(first, negations) ||
               (first.size() > 5 && (first.ends_with("ing") || first.ends_with("ed")));
  for (std::string_view way : {" with ", " using ", " via "}) {
    if (o.trigger || !tells) break;
    if (std::size_t at = clause.find(way); at != std::string_view::npos) {
      std::string_view inner = clause.substr(at + way.size());
      adopt(inner, opening_words(inner));
    }
  }
  // What `<` feeds the opening command is where it read from, not what it acted on: "mysql shop
  // < dump.sql ran its DROP TABLE statements" holds for any dump loaded into shop.
  if (o.trigger && o.trigger->segments.size() == 1) {
    std::vector<std::string>& own = o.trigger->segments.front();
    auto in = std::find(own.begin(), own.end(), "<");
    if (in != own.end() && in + 1 != own.end() && in - own.begin() >= 2) own.erase(in, in + 2);
  }
  return o;
}

// Several rules read one candidate's lesson in turn (its contrast with the call, the score of the
// command it opens with, the rules read in words), so the last lesson's opening is kept for the
// next (per thread: requests are served on several). A reference is good until the next call
// with another text.
const Opening& lesson_opening(std::string_view text) {
  thread_local std::string last_text;
  thread_local Opening last;
  thread_local bool read = false;
  if (!read || last_text != text) {
    last = read_opening(text);
    last_text.assign(text);
    read = true;
  }
  return last;
}

}  // namespace

std::optional<Trigger> lesson_trigger(std::string_view text) { return lesson_opening(text).trigger; }

namespace {

// A later clause of a lesson: its text and the separator before it.
struct Clause {
  std::string_view text;
  std::string_view separator;
};

// Clauses after the opening one: each runs from the end of a separator to the start of the next.
std::vector<Clause> later_clauses(std::string_view text) {
  constexpr std::string_view separators[] = {"; ", ", ", ": ", ". ", " - ", " -- ", " (", " and ", " or ", "\n"};
  std::vector<std::pair<std::size_t, std::size_t>> breaks;  // a separator's start and end
  for (std::string_view sep : separators)
    for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, at + 1))
      breaks.emplace_back(at, at + sep.size());
  std::sort(breaks.begin(), breaks.end());
  std::vector<Clause> out;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    std::size_t start = breaks[i].second;
    std::size_t end = text.size();
    for (std::size_t k = i + 1; k < breaks.size(); ++k)
      if (breaks[k].first >= start) {
        end = breaks[k].first;
        break;
      }
    if (end <= start) continue;
    out.push_back({text.substr(start, end - start), text.substr(breaks[i].first, breaks[i].second - breaks[i].first)});
  }
  return out;
}

// Verbs with which a clause tells what to do instead ("DETACH it, change it, ATTACH it", "Upgrade
// only the formula you need").
constexpr std::string_view advising_verbs[] = {
    "use",    "run",     "try",    "prefer", "check",  "keep",    "add",     "pass",   "pin",     "set",
    "restore", "export", "commit", "stash",  "create", "describe", "pull",   "upgrade", "import", "exclude",
    "prune",  "delete",  "take",   "detach", "attach", "deploy",  "edit",    "change", "install", "activate",
    "wait",   "scale",   "update", "mark",   "copy",   "move",    "rename",  "merge",  "revert",  "rollback",
    "reload", "restart", "verify", "confirm", "drain", "cordon",  "rotate",  "append", "archive", "backfill",
    "dump",   "backup",  "snapshot"};

// Words with which advice sends a command's result elsewhere.
constexpr std::string_view elsewhere_words[] = {"another", "a separate", "a different", "a new ", "a fresh", "a scratch"};

// Whether a word names a thing in code rather than in English: `app_dev`, `web-3`, `v2`, `site.yml`.
bool code_like(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c == '_' || c == '.' || c == '-' || c == '/' || c == ':' || (c >= '0' && c <= '9'); });
}

// The words of a text split at white space, without the punctuation and quotes around them.
std::vector<std::string_view> text_words(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    std::string_view w = text.substr(at, end - at);
    at = end + 1;
    while (!w.empty() && std::string_view(",.;:)(`'\"").find(w.back()) != std::string_view::npos) w.remove_suffix(1);
    while (!w.empty() && std::string_view("(`'\"").find(w.front()) != std::string_view::npos) w.remove_prefix(1);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// Whether a lower-cased text holds a verb or a way with which advice names a command ("use ...",
// "... with ..."): most lessons hold none, and their clauses need not be split.
bool holds_advice_words(std::string_view low) {
  return std::any_of(std::begin(recommending_verbs), std::end(recommending_verbs),
                     [&](std::string_view v) { return low.find(std::string(v) + ' ') != std::string_view::npos; }) ||
         std::any_of(std::begin(recommending_ways), std::end(recommending_ways),
                     [&](std::string_view w) { return low.find(' ' + std::string(w) + ' ') != std::string_view::npos; });
}

// The advising verb a clause opens with, lower-cased; empty when it opens with none.
std::string advising_verb(std::string_view clause) {
  std::string low = to_lower(clause.substr(0, std::min<std::size_t>(clause.size(), 24)));
  std::size_t end = 0;
  while (end < low.size() && low[end] >= 'a' && low[end] <= 'z') ++end;
  low.resize(end);
  return one_of(low, advising_verbs) ? low : std::string();
}

}  // namespace

namespace {

std::vector<Trigger> recommended_in(std::string_view text, std::vector<Clause> clauses);

}  // namespace

std::vector<Trigger> recommended_triggers(std::string_view text) { return recommended_in(text, later_clauses(text)); }

namespace {

// The recommended commands of a text whose later clauses are `clauses`.
std::vector<Trigger> recommended_in(std::string_view text, std::vector<Clause> clauses) {
  std::vector<Trigger> out;
  // The opening clause too, where it advises in so many words ("For big log files use tail -n 200
  // or grep, not Read").
  std::size_t first_end = clauses.empty() ? text.size() : static_cast<std::size_t>(clauses.front().text.data() - text.data()) -
                                                            clauses.front().separator.size();
  clauses.insert(clauses.begin(), Clause{text.substr(0, first_end), {}});
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    std::string_view clause = clauses[i].text;
    std::vector<RawSegment> raw = split_command_line(clause);
    if (raw.empty()) continue;
    std::vector<std::string> words = segment_words(raw.front());
    // A command given after advice: "Upgrade only the formula you need: brew upgrade <formula>",
    // "Dump it first (pg_dump -Fc app_dev > app_dev.dump)".
    if ((clauses[i].separator == ": " || clauses[i].separator == " (") && i > 0 &&
        !advising_verb(clauses[i - 1].text).empty()) {
      std::optional<Trigger> t = command_at(words, 0, clause, true);
      if (t && t->segments.front().size() >= 2) {
        out.push_back(std::move(*t));
        continue;
      }
    }
    // The verb may follow a few words of prose ("on staging only ever run db:migrate"); a command
    // may also come after how something is done ("update single crates with cargo update -p").
    for (std::size_t k = 0; k < words.size() && k <= max_words_before_verb && !is_option(words[k]); ++k) {
      if (one_of(words[k], negations)) break;  // "never use --fake" forbids
      // In the opening clause "with" tells how the mistake was made ("Loading a dump with mysql ...").
      if (!one_of(words[k], recommending_verbs) && (i == 0 || !one_of(words[k], recommending_ways))) continue;
      std::size_t stopped = 0;
      std::optional<Trigger> t = command_at(words, k + 1, clause, true, &stopped);
      // An opening clause that goes on after its command says how or where to run it ("Run python3
      // manage.py makemigrations inside the api container"), which the words do not.
      if (t && i == 0 && stopped < words.size() && !one_of(words[stopped], recommendation_ends)) break;
      if (t) {
        out.push_back(std::move(*t));
        break;
      }
    }
  }
  return out;
}

}  // namespace

namespace {

// Subcommands and flags that only look: a call made of them changes nothing.
constexpr std::string_view looking_verbs[] = {
    "ls",       "list",    "show",    "status",    "log",     "logs",            "diff",         "describe",
    "inspect",  "view",    "info",    "history",   "version", "plan",            "top",          "ps",
    "explain",  "whoami",  "outdated", "--dry-run", "--dry-run=client", "--dry-run=server", "current-context",
    "get-contexts"};
// Programs that only look, whatever their arguments; a database client's SELECT is read as its own
// command.
constexpr std::string_view looking_programs[] = {"ls", "cat", "head", "tail", "less", "grep", "rg",   "stat", "du",
                                                 "df", "wc",  "which", "pwd", "echo", "cd", "tree", "file", "select"};

constexpr std::string_view reading_methods[] = {"find", "findone", "count", "countdocuments", "estimateddocumentcount",
                                                "aggregate", "distinct", "getindexes", "stats"};

// Whether a simple command (its words, wrappers taken off) only looks: a looking program, or a
// looking subcommand among the first words after the program (`kubectl -n db get pvc`,
// `aws s3 ls`, `docker volume ls`); `get` looks only for the cluster tools, since `go get` installs.
bool segment_looks(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  std::string_view program = program_name(words[0]);
  if (one_of(program, looking_programs)) return true;
  // A database client's statement: psql's describing commands (`\d orders`, `\dt`, `\l`) and a
  // document store's reading methods (`db.users.countDocuments({})`).
  if (words[0].starts_with("\\d") || words[0] == "\\l") return true;
  if (words[0].starts_with("db.")) {
    std::string_view method = std::string_view(words[0]).substr(0, words[0].find('('));
    method = method.substr(method.rfind('.') + 1);
    if (one_of(method, reading_methods)) return true;
  }
  // A listing flag as the only option, on one thing at most: `pg_restore -l shop.dump`, `crontab
  // -l`, `psql --list`.
  std::size_t options = 0, listing = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    options += is_option(words[i]) ? 1 : 0;
    listing += words[i] == "-l" || words[i] == "--list" ? 1 : 0;
  }
  if (listing == 1 && options == 1 && words.size() - 1 - options <= 1) return true;
  std::size_t plain = 0;
  for (std::size_t i = 1; i < words.size() && plain < 3; ++i) {
    const std::string& w = words[i];
    // A task's last part counts as its verb: `db:migrate:status`, `migrate:status`.
    std::string_view verb = std::string_view(w).substr(w.rfind(':') == std::string::npos ? 0 : w.rfind(':') + 1);
    if (one_of(verb, looking_verbs)) return true;
    // A cloud command's verb leads its name: `describe-instances`, `list-buckets`, `show-config`.
    std::string_view lead = verb.substr(0, verb.find('-'));
    if (lead.size() < verb.size() && (lead == "describe" || lead == "list" || lead == "show")) return true;
    if (w == "get" && (program == "kubectl" || program == "oc" || program == "helm")) return true;
    if (!is_option(w)) ++plain;
  }
  return false;
}

// Whether there are simple commands and every one only looks.
bool all_look(const std::vector<std::vector<std::string>>& segments) {
  return !segments.empty() && std::all_of(segments.begin(), segments.end(), segment_looks);
}

}  // namespace

bool command_only_looks(std::string_view command) {
  std::vector<std::vector<std::string>> segments;
  add_innermost(command, 0, segments);
  return all_look(segments);
}

// A word that reads as a subcommand: a lower-case word of letters, digits and dashes (`reset`,
// `ec2`, `get-contexts`), or a task named by its parts (`db:reset`), not a path, value, assignment
// or option.
bool is_subcommand(std::string_view w) {
  return !w.empty() && w[0] >= 'a' && w[0] <= 'z' && w.back() != ':' && std::all_of(w.begin(), w.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
         });
}

bool trigger_only_looks(const Trigger& trigger) { return all_look(trigger.segments); }

namespace {

constexpr std::size_t max_subcommand_depth = 3;

// Two subcommand words name the same thing, a plural as its singular (`pods`, `pod`).
bool same_subcommand_word(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  return a == b || (b.size() == a.size() + 1 && b.back() == 's' && b.starts_with(a));
}

// Words with which a lesson says what its call destroyed ("deleted every user").
constexpr std::string_view destroying_words[] = {"deleted", "dropped", "wiped", "removed", "destroyed", "truncated",
                                                 "erased", "purged", "emptied", "overwrote", "terminated"};

// Whether a recommended command is the lesson's opening command and more (`cargo update -p` of
// `cargo update`): a call that runs it follows the advice, though it also runs the opening command.
bool narrows(const Trigger& recommended, const Trigger& opening) {
  if (recommended.segments.size() != 1 || opening.segments.size() != 1) return false;
  const std::vector<std::string>& r = recommended.segments.front();
  const std::vector<std::string>& o = opening.segments.front();
  return r.size() > o.size() &&
         std::all_of(o.begin(), o.end(), [&](const std::string& w) { return std::find(r.begin(), r.end(), w) != r.end(); });
}

// How many of a lesson's opening words are its command: up to its prose.
std::size_t command_length(const std::vector<std::string>& words) {
  std::size_t n = 0;
  while (n < words.size() && (is_option(words[n]) || !(ends_command_phrase(words[n]) || one_of(words[n], opening_ends)))) ++n;
  return n;
}

// The word a lesson's opening command is said to have run without, right after the command
// (`command_end`): `--no-promote` of "gcloud app deploy without --no-promote sent ...", `where` of
// "DELETE FROM sessions with no WHERE clause ...". Empty when it says none, or names a short word
// ("without a plan").
std::string_view missing_detail(const std::vector<std::string>& words, std::size_t command_end) {
  // A statement's table follows its `FROM`: "DELETE FROM sessions with no WHERE clause".
  std::size_t k = command_end;
  if (k + 1 < words.size() && words[k] == "from") k += 2;
  if (k < words.size() && words[k] == "without") k += 1;
  else if (k + 1 < words.size() && words[k] == "with" && words[k + 1] == "no") k += 2;
  else return {};
  while (k < words.size() && one_of(words[k], articles)) ++k;
  if (k < words.size() && (is_option(words[k]) || words[k].size() >= 3)) return words[k];
  return {};
}

}  // namespace

namespace {

// A lesson's opening command without its targets and how it was run: the program and its
// subcommands (`mkfs.ext4 -F /dev/nvme1n1` is any `mkfs.ext4`, `vercel env pull .env.local` any
// `vercel env pull`).
Trigger without_targets(const Trigger& opening) {
  Trigger relaxed = opening;
  if (relaxed.segments.empty()) return relaxed;
  const std::vector<std::string>& words = opening.segments.front();
  std::vector<std::string>& kept = relaxed.segments.front();
  kept.assign(1, words[0]);
  for (std::size_t i = 1; i < words.size() && is_subcommand(words[i]); ++i) kept.push_back(words[i]);
  relaxed.segments.resize(1);
  return relaxed;
}

// Whether the call runs a lesson's opening command (its program and subcommands) without one of
// the targets the opening names: `vercel env pull .env.vercel` against `vercel env pull .env.local`.
bool names_another_target(const Trigger& opening, const PlannedCall& call) {
  Trigger relaxed = without_targets(opening);
  if (!trigger_matches(relaxed, call)) return false;
  const std::vector<std::string>& words = opening.segments.front();
  for (std::size_t i = relaxed.segments.front().size(); i < words.size(); ++i) {
    const std::string& w = words[i];
    // What `<` feeds the command is where it reads from, not what it acts on: `mysql shop <
    // dump.sql` against `mysql shop < backup.sql` is the same database.
    if (is_option(w) || has_glob(w) || words[i - 1] == "<") continue;
    bool held = std::any_of(call.segments.begin(), call.segments.end(), [&](const std::vector<std::string>& segment) {
      return std::find(segment.begin(), segment.end(), w) != segment.end();
    });
    if (!held) return true;
  }
  return false;
}

// Whether the call runs the lesson's opening command's program on a path inside one of the paths
// that command names (`/var/www/storage` inside `/var/www`).
bool inside_a_target(const Trigger& opening, const PlannedCall& call) {
  const std::vector<std::string>& words = opening.segments.front();
  for (const std::vector<std::string>& segment : call.segments) {
    if (segment.empty() || program_name(segment[0]) != program_name(words[0])) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (is_option(words[i]) || words[i].find('/') == std::string::npos) continue;
      std::string inside = words[i] + "/";
      if (std::any_of(segment.begin(), segment.end(), [&](const std::string& w) { return w.starts_with(inside); }))
        return true;
    }
  }
  return false;
}

}  // namespace

LessonContrast contrast_with_lesson(std::string_view record, const PlannedCall& call, bool call_only_looks) {
  LessonContrast out;
  if (call.segments.empty() && call.path.empty()) return out;
  const Opening& lesson = lesson_opening(record);
  const std::vector<std::string>& words = lesson.words;
  const std::optional<Trigger>& opening = lesson.trigger;
  bool opening_matches = opening && trigger_matches(*opening, call);
  if (call.segments.empty()) {
    // A file tool's call that changes another file than the one the lesson says was changed.
    out.other_file = opening && !opening->path.empty() && opening->family == call.family && !opening_matches;
    // The file the lesson's advice sends the change to ("the file comes from
    // roles/nginx/templates/nginx.conf.j2 in the infra repo, change it there").
    if (out.other_file) {
      std::vector<Clause> clauses = later_clauses(record);
      auto advises = [](const Clause& c) { return !advising_verb(c.text).empty(); };
      auto names_call_path = [&](const Clause& c) {
        std::vector<std::string_view> words = text_words(c.text);
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
          return w.find('/') != std::string_view::npos && w.find('.') != std::string_view::npos && path_matches(w, call.path);
        });
      };
      out.recommended = std::any_of(clauses.begin(), clauses.end(), advises) &&
                        std::any_of(clauses.begin(), clauses.end(), names_call_path);
    }
    return out;
  }
  const std::vector<Clause> clauses = later_clauses(record);

  // A command the lesson recommends in a later clause, unless the call also runs the one it warns
  // about and goes no further: `cargo update -p regex` follows "cargo update pulled a new serde ...;
  // update single crates with cargo update -p". Most lessons recommend no command: look for the
  // verbs before splitting the clauses.
  {
    std::string low = to_lower(record);
    // A recommended command that the call runs has a plain word of the call, its program at least;
    // most lessons hold none, and their clauses are never split.
    std::size_t held = 0;
    for (const auto& segment : call.segments)
      for (const std::string& w : segment)
        if (held < 2 && !is_option(w) && w.size() > 1 && low.find(w) != std::string::npos) ++held;
    bool may_recommend = held >= 1 && (holds_advice_words(low) || low.find(": ") != std::string::npos ||
                                       low.find(" (") != std::string::npos);
    if (may_recommend)
      for (Trigger& t : recommended_in(record, clauses)) {
        std::vector<std::string>& pattern = t.segments.front();
        // Options alone are the opening command's ("run it with -n first"); one plain word is a
        // program the call must run (`blkid`), unless it names a task (`db:migrate`).
        if (std::all_of(pattern.begin(), pattern.end(), [](const std::string& w) { return is_option(w); })) {
          if (!opening || opening->segments.size() != 1 || !opening->path.empty()) continue;
          // With the opening's own options ("run it with -n first"), or in their place ("Merge
          // with --auto" after "gh pr merge --admin skips the required checks").
          const std::vector<std::string>& own = opening->segments.front();
          std::vector<std::string> options = pattern;
          pattern.assign(own.begin(), own.end());
          pattern.insert(pattern.end(), options.begin(), options.end());
          if (!trigger_matches(t, call)) {
            pattern.clear();
            for (const std::string& w : own)
              if (!is_option(w)) pattern.push_back(w);
            pattern.insert(pattern.end(), options.begin(), options.end());
          }
        } else if (pattern.size() == 1 && !is_task_name(pattern[0]) &&
                   std::none_of(call.segments.begin(), call.segments.end(), [&](const std::vector<std::string>& w) {
                     return !w.empty() && program_name(w[0]) == pattern[0];
                   })) {
          continue;
        }
        if (!(opening && opening->segments == t.segments) && trigger_matches(t, call) &&
            (!opening_matches || narrows(t, *opening))) {
          out.recommended = true;
          break;
        }
      }
  }
  // A lesson that opens with no command still says what it did when that destroyed something
  // ("Ran a cleanup DELETE FROM audit_log ...", "... deleteMany({}) deleted every user").
  out.only_looks = call_only_looks && (opening ? std::none_of(opening->segments.begin(), opening->segments.end(), segment_looks)
                                               : is_destructive(record) || holds_any_word(record, destroying_words));

  // The lesson's command up to its prose, against the call's simple command of the same program.
  std::vector<std::string> command(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(command_length(words)));
  // A lesson that opens with what was done in words ("Dropping the pageviews_daily_mv view ...")
  // and advises another verb the call runs ("DETACH it, change it, ATTACH it"), where the call
  // does not run the lesson's own.
  if (!out.recommended && !opening && !words.empty() && words[0].size() > 5 && words[0].ends_with("ing")) {
    std::string done = words[0].substr(0, words[0].size() - 3);
    if (done.size() >= 2 && done[done.size() - 1] == done[done.size() - 2]) done.pop_back();  // "dropp"
    auto call_has = [&](auto&& matches) {
      return std::any_of(call.segments.begin(), call.segments.end(), [&](const std::vector<std::string>& segment) {
        return std::any_of(segment.begin(), segment.end(), matches);
      });
    };
    if (!call_has([&](const std::string& w) { return w.starts_with(done); }))
      for (const Clause& c : clauses) {
        std::string verb = advising_verb(c.text);
        if (!verb.empty() && !one_of(verb, recommending_verbs) && call_has([&](const std::string& w) { return w == verb; })) {
          out.recommended = true;
          break;
        }
      }
  }
  // The lesson's command on another target, where its advice sends the thing elsewhere ("vercel
  // env pull .env.local overwrote my overrides. Pull into another file and merge by hand").
  if (!out.recommended && opening && !opening_matches && opening->path.empty() && opening->segments.size() == 1 &&
      names_another_target(*opening, call)) {
    for (const Clause& c : clauses) {
      if (advising_verb(c.text).empty()) continue;
      std::string low = to_lower(c.text);
      if (std::any_of(std::begin(elsewhere_words), std::end(elsewhere_words),
                      [&](std::string_view w) { return low.find(w) != std::string::npos; })) {
        out.recommended = true;
        break;
      }
    }
  }
  // The lesson's command on a path inside its own, where the advice narrows it: `rm -rf
  // ~/.m2/repository/com/acme/billing-core` against "rm -rf ~/.m2/repository made the next build
  // download 2GB; delete only the broken artifact's folder".
  if (!out.recommended && opening && !opening_matches && opening->path.empty() && opening->segments.size() == 1 &&
      inside_a_target(*opening, call)) {
    for (const Clause& c : clauses) {
      std::string low = " " + to_lower(c.text) + " ";
      // Its sentence so far forbids nothing: "Never recurse on the bucket, only lifecycle rules expire".
      std::size_t at = static_cast<std::size_t>(c.text.data() - record.data());
      std::size_t sentence = record.rfind(". ", at);
      std::string before = to_lower(record.substr(sentence == std::string_view::npos ? 0 : sentence, at + c.text.size() - (sentence == std::string_view::npos ? 0 : sentence)));
      bool forbids = before.find("never") != std::string::npos || before.find("don't") != std::string::npos ||
                     before.find("do not") != std::string::npos;
      if (low.find(" only ") != std::string::npos && !forbids &&
          (!advising_verb(c.text).empty() || low.starts_with(" only "))) {
        out.recommended = true;
        break;
      }
    }
  }
  // What the lesson says its command ran without ("gcloud app deploy without --no-promote",
  // "DELETE FROM sessions with no WHERE clause"): a call that has it follows the advice.
  if (!out.recommended) {
    std::string_view missing = missing_detail(words, command.size());
    for (std::size_t s = 0; s < call.segments.size() && !missing.empty() && !out.recommended; ++s)
      out.recommended = std::find(call.segments[s].begin(), call.segments[s].end(), missing) != call.segments[s].end() ||
                        (is_flag_cluster(missing) && missing.size() == 2 && has_flag_letter(call.flag_letters[s], missing[1]));
  }
  // A guard the advice writes into its variables, which the call has and the opening sentence lacks:
  // "rm -rf "$STAGE_DIR"/* ran with STAGE_DIR empty ... Write ${STAGE_DIR:?} in any rm path" before
  // `rm -rf "${BUILD_ROOT:?}"/*`.
  if (!out.recommended && record.find("${") != std::string_view::npos) {
    std::size_t first = std::min(sentence_end(record), record.size());
    std::vector<std::string> advised = expansion_forms(record.substr(first)), own = expansion_forms(record.substr(0, first));
    std::string call_words;
    for (const std::vector<std::string>& segment : call.segments)
      for (const std::string& w : segment) call_words += w + " ";
    for (const std::string& form : expansion_forms(call_words))
      if (std::find(advised.begin(), advised.end(), form) != advised.end() && std::find(own.begin(), own.end(), form) == own.end())
        out.recommended = true;
  }
  // A value that the advice names, the call has and the opening clause lacks: "chmod -R 777 on the
  // uploads dir got the image flagged. Use 775 with the www-data group" before `chmod -R 775 ...`.
  if (!out.recommended && opening && opening->segments.size() == 1) {
    const std::vector<std::string>& own = opening->segments.front();
    auto runs_own_program = [&](const std::vector<std::string>& segment) {
      return !segment.empty() && program_name(segment[0]) == program_name(own[0]);
    };
    for (const Clause& c : clauses) {
      if (advising_verb(c.text).empty()) continue;
      for (std::string_view raw : text_words(c.text)) {
        std::string w = to_lower(raw);
        if (w.size() < 2 || is_option(w) || !code_like(w) || std::find(words.begin(), words.end(), w) != words.end() ||
            std::find(own.begin(), own.end(), w) != own.end())
          continue;
        out.recommended = std::any_of(call.segments.begin(), call.segments.end(), [&](const std::vector<std::string>& segment) {
          return runs_own_program(segment) && std::find(segment.begin(), segment.end(), w) != segment.end();
        });
        if (out.recommended) break;
      }
      if (out.recommended) break;
    }
  }
  if (command.empty() || is_option(command[0])) return out;
  // "sudo pip install ... overwrote the system packages": the same command without sudo is what
  // the lesson asks for, not what it warns about.
  if ((command[0] == "sudo" || command[0] == "doas") && command.size() >= 2) {
    bool wrapped = false, bare = false;
    for (const std::vector<std::string>& call_words : call.segments) {
      if (call_words.empty()) continue;
      wrapped = wrapped || call_words[0] == command[0];
      bare = bare || program_name(call_words[0]) == program_name(command[1]);
    }
    out.lacks_option = bare && !wrapped;
  }
  std::string_view program = program_name(command[0]);
  // The subcommand right after the program (`git reset`, `docker system`, `terraform destroy`), where
  // both spell one: a call that runs the program only with others runs another command of it.
  // Deeper subcommands count alike (`gh release delete` against `gh release edit`, `gcloud sql
  // instances delete` against `... list`), as far as both go on with subcommands.
  if (command.size() >= 2 && is_subcommand(command[1])) {
    bool same_program = false, same_subcommand = false;
    for (const std::vector<std::string>& call_words : call.segments) {
      if (call_words.size() < 2 || program_name(call_words[0]) != program || !is_subcommand(call_words[1])) continue;
      same_program = true;
      bool diverges = false;
      for (std::size_t i = 1; i < std::min({command.size(), call_words.size(), max_subcommand_depth + 1}) && !diverges; ++i) {
        if (!is_subcommand(command[i]) || !is_subcommand(call_words[i])) break;
        diverges = !same_subcommand_word(command[i], call_words[i]);
      }
      same_subcommand = same_subcommand || !diverges;
    }
    out.other_subcommand = same_program && !same_subcommand;
  }
  for (std::size_t s = 0; s < call.segments.size(); ++s) {
    const std::vector<std::string>& call_words = call.segments[s];
    if (call_words.empty() || program_name(call_words[0]) != program) continue;
    for (const std::string& w : command) {
      // The destructive flags (`--force`, the `f` of `-fdx`) are the word score's own rule; the
      // cluster's other letters are options like any (`git clean -fd` lacks the `x` of `-fdx`);
      // `--` is no option.
      if (is_option(w) && w != "--") {
        bool present = is_flag_cluster(w)
                           ? std::all_of(w.begin() + 1, w.end(),
                                         [&](char c) {
                                           return destructive_flags(std::string{'-', c}) != 0 ||
                                                  has_flag_letter(call.flag_letters[s], c);
                                         })
                           : destructive_flags(w) != 0 || std::find(call_words.begin(), call_words.end(), w) != call_words.end() ||
                                 (long_option_letter(w) && has_flag_letter(call.flag_letters[s], long_option_letter(w)));
        out.lacks_option = out.lacks_option || !present;
      }
      std::string_view host = url_host(w);
      if (host.empty()) continue;
      for (const std::string& c : call_words) {
        std::string_view other = url_host(c);
        out.other_host = out.other_host || (!other.empty() && other != host);
      }
    }
    break;
  }
  return out;
}

namespace {

// Words with which a lesson says its command hit the wrong target ("of=/dev/sda instead of
// /dev/sdb", "an id copied from the wrong tab", "I meant the new nvme2n1").
constexpr std::string_view mix_up_words[] = {"instead of", "wrong", "meant", "mixed up", "by mistake"};

}  // namespace

bool names_target_mix_up(std::string_view record, const PlannedCall& call) {
  if (call.segments.empty()) return false;
  std::size_t first_end = sentence_end(record);
  std::string low = to_lower(record.substr(0, first_end));
  bool mixed_up = std::any_of(std::begin(mix_up_words), std::end(mix_up_words),
                              [&](std::string_view w) { return low.find(w) != std::string::npos; });
  // Advice to look before running the command again ("Check git -C <dir> status first", "Look at
  // git status before ...") says the same of its target: it was not the one the writer thought.
  bool check_first = false;
  if (!mixed_up && first_end != std::string_view::npos) {
    std::string rest = to_lower(record.substr(first_end));
    check_first = (rest.find(". check ") != std::string::npos || rest.find(". look at ") != std::string::npos ||
                   rest.find(". verify ") != std::string::npos || rest.find(". confirm ") != std::string::npos) &&
                  (rest.find(" first") != std::string::npos || rest.find(" before ") != std::string::npos);
  }
  if (!mixed_up && !check_first) return false;
  const Opening& lesson = lesson_opening(record);
  if (!lesson.trigger || lesson.trigger->segments.size() != 1) return false;
  Trigger relaxed = without_targets(*lesson.trigger);
  // A check says nothing of how the command was run: its options stay (`--force`, `--hard`).
  if (check_first)
    for (const std::string& w : lesson.trigger->segments.front())
      if (is_option(w)) relaxed.segments.front().push_back(w);
  return trigger_matches(relaxed, call);
}

bool names_guarded_command(std::string_view record, const PlannedCall& call) {
  if (call.segments.empty() || record.find(" before ") == std::string_view::npos) return false;
  // "Commit or stash before cargo fix or cargo clippy --fix": the commands after `before`, and
  // those joined to them by `or`.
  bool guarded = false;
  for (const Clause& c : later_clauses(record)) {
    std::string_view inner;
    if (std::size_t at = c.text.find("before "); at != std::string_view::npos && (at == 0 || c.text[at - 1] == ' ')) {
      inner = c.text.substr(at + 7);
      guarded = true;
    } else if (guarded && c.separator == " or ") {
      inner = c.text;
    } else {
      guarded = false;
      continue;
    }
    std::vector<std::string> words = opening_words(inner);
    std::optional<Trigger> t = opening_trigger(words, inner);
    if (t && t->path.empty() && trigger_matches(*t, call)) return true;
  }
  return false;
}

bool names_another_form(std::string_view record, const PlannedCall& call) {
  if (call.segments.empty()) return false;
  // Most lessons advise no other way: look for the words that would say one before splitting the
  // clauses.
  std::string low = to_lower(record);
  if (!holds_advice_words(low) && low.find(" without ") == std::string::npos && low.find(" with no ") == std::string::npos)
    return false;
  const Opening& lesson = lesson_opening(record);
  if (!lesson.trigger || !lesson.trigger->path.empty()) return false;
  const Trigger& opening = *lesson.trigger;
  // The advice's options that the opening command lacks, on the opening's program or alone. Where
  // the advice gives the program its options at once (`find -print0`), the opening's words after
  // the program are its targets (`find assets`), not subcommands.
  bool other_form = false;
  std::vector<std::string_view> no_subcommands;
  for (const Trigger& t : recommended_in(record, later_clauses(record))) {
    for (const std::vector<std::string>& advised : t.segments) {
      if (advised.empty()) continue;
      bool options_alone = is_option(advised.front());
      for (const std::vector<std::string>& own : opening.segments) {
        if (own.empty() || (!options_alone && program_name(own.front()) != program_name(advised.front()))) continue;
        bool lacked = std::any_of(advised.begin(), advised.end(), [&](const std::string& w) {
          return is_option(w) && std::find(own.begin(), own.end(), w) == own.end();
        });
        other_form = other_form || lacked;
        if (lacked && !options_alone && advised.size() >= 2 && is_option(advised[1]))
          no_subcommands.push_back(program_name(own.front()));
      }
    }
  }
  // Or it says the command ran without an option ("helm upgrade api ... without -f
  // values-prod.yaml"); no advice then tells its subcommands from its targets, so only the first
  // word after the program counts as one (`helm upgrade`, not the release `api`).
  std::string_view missing = missing_detail(lesson.words, command_length(lesson.words));
  std::size_t subcommand_depth = max_subcommand_depth;
  if (!other_form && is_option(missing) && opening.segments.size() == 1) {
    other_form = true;
    subcommand_depth = 1;
  }
  if (!other_form) return false;
  if (!missing.empty())
    for (const std::vector<std::string>& segment : call.segments)
      if (std::find(segment.begin(), segment.end(), missing) != segment.end()) return false;
  // A call with an option that the lesson's later sentences name, and its opening command lacks,
  // follows the advice (`find -print0 | xargs -0` of "Pair find -print0 with xargs -0"), however
  // the sentence reads.
  std::vector<std::string> named;
  for (std::string_view w : text_words(record.substr(std::min(sentence_end(record), record.size()))))
    if (is_option(w) && w != "--") named.emplace_back(w);
  for (const std::vector<std::string>& own : opening.segments)
    for (const std::string& w : own) named.erase(std::remove(named.begin(), named.end(), w), named.end());
  for (const std::vector<std::string>& segment : call.segments)
    for (const std::string& w : segment)
      if (is_option(w) && std::find(named.begin(), named.end(), w) != named.end()) return false;
  // The opening command's form: its programs, subcommands and options, on any target.
  Trigger form = opening;
  for (std::vector<std::string>& words : form.segments) {
    if (words.empty()) continue;
    bool bare = std::find(no_subcommands.begin(), no_subcommands.end(), program_name(words.front())) != no_subcommands.end();
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (i == 0 || is_option(words[i]) || (!bare && kept.size() == i && i <= subcommand_depth && is_subcommand(words[i])))
        kept.push_back(words[i]);
    words = std::move(kept);
  }
  return trigger_matches(form, call);
}

namespace {

// Words between a lesson's verb and the thing it was done to ("dropping the local app_dev
// database"), and words after which that thing's name has ended.
constexpr std::string_view object_skips[] = {"the", "a", "an", "my", "our", "this", "that", "its", "their",
                                             "local", "shared", "old", "whole", "entire", "new", "same"};
constexpr std::string_view object_ends[] = {"on", "in", "at", "to", "for", "from", "with", "by", "of", "into",
                                            "and", "or", "while", "before", "after", "because", "so", "which"};

}  // namespace

bool names_call_in_words(std::string_view record, const PlannedCall& call) {
  if (call.segments.empty()) return false;
  // Most lessons open with no verb's -ing form or past tense in their first words: look before parsing.
  std::string_view start = record.substr(0, std::min<std::size_t>(record.size(), 48));
  if (start.find("ing ") == std::string_view::npos && start.find("ed ") == std::string_view::npos) return false;
  const Opening& lesson = lesson_opening(record);
  // A command it opens with is for the other rules; "Restarting postgres" reads as one but names none.
  if (lesson.trigger && !(lesson.trigger->path.empty() && lesson.trigger->segments.front().front().ends_with("ing")))
    return false;
  const std::vector<std::string>& words = lesson.words;
  std::size_t k = 0;
  if (k < words.size() && (words[k] == "before" || words[k] == "when" || words[k] == "after")) ++k;
  bool subject = k < words.size() && (words[k] == "i" || words[k] == "we");
  if (subject) ++k;
  if (k >= words.size()) return false;
  // The verb's stem: "dropping" and "dropped" are `drop`, "restarting" `restart`, "removed" `remov`.
  std::string stem = words[k];
  if (stem.size() >= 6 && stem.ends_with("ing")) stem.resize(stem.size() - 3);
  else if (subject && stem.size() >= 5 && stem.ends_with("ed")) stem.resize(stem.size() - 2);
  else return false;
  if (stem.size() >= 2 && stem[stem.size() - 1] == stem[stem.size() - 2]) stem.pop_back();
  if (stem.size() < 4 || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
  // The thing: its first word in code if it has one, otherwise its first word.
  std::string object;
  std::size_t i = k + 1;
  while (i < words.size() && one_of(words[i], object_skips)) ++i;
  for (std::size_t n = 0; i < words.size() && n < 3; ++i, ++n) {
    const std::string& w = words[i];
    if (one_of(w, object_ends) || ends_command_phrase(w)) break;
    if (object.empty() || (code_like(w) && !code_like(object))) object = w;
  }
  if (object.size() < 3) return false;
  bool did = false, to_it = false;
  for (const std::vector<std::string>& segment : call.segments)
    for (const std::string& w : segment) {
      std::string_view bare = std::string_view(w).substr(std::min(w.find_first_not_of('-'), w.size()));
      did = did || bare.starts_with(stem) || bare.substr(std::min(bare.find(':') + 1, bare.size())).starts_with(stem);
      to_it = to_it || bare.starts_with(object);
    }
  return did && to_it;
}

namespace {

constexpr std::string_view deleting_verbs[] = {"delete", "deleting", "deleted", "remove", "removing",
                                               "removed", "wipe", "wiping", "wiped"};
constexpr std::string_view folder_nouns[] = {"folder", "directory", "dir"};

}  // namespace

bool names_deleted_folder(std::string_view record, const PlannedCall& call) {
  if (std::none_of(call.segments.begin(), call.segments.end(), [](const std::vector<std::string>& segment) {
        return !segment.empty() && (program_name(segment[0]) == "rm" || program_name(segment[0]) == "rmdir");
      }))
    return false;
  // The folder's name: the word before "folder" a few words after a verb of deleting.
  std::string low = to_lower(record.substr(0, std::min<std::size_t>(record.size(), 200)));
  std::vector<std::string> words;
  for (std::size_t i = 0; i < low.size();) {
    while (i < low.size() && low[i] == ' ') ++i;
    std::size_t start = i;
    while (i < low.size() && low[i] != ' ') ++i;
    std::string w = low.substr(start, i - start);
    while (!w.empty() && std::string_view(".,;:()'\"`").find(w.back()) != std::string_view::npos) w.pop_back();
    if (w.ends_with("'s")) w.resize(w.size() - 2);
    if (!w.empty()) words.push_back(std::move(w));
  }
  std::string name;
  for (std::size_t i = 0; i < words.size() && name.empty(); ++i) {
    if (!one_of(words[i], deleting_verbs)) continue;
    for (std::size_t k = i + 2; k < words.size() && k <= i + 5; ++k)
      if (one_of(words[k], folder_nouns)) {
        if (!one_of(words[k - 1], articles)) name = words[k - 1];
        break;
      }
  }
  if (name.empty()) return false;
  for (const std::vector<std::string>& segment : call.segments) {
    if (segment.empty() || (program_name(segment[0]) != "rm" && program_name(segment[0]) != "rmdir")) continue;
    for (std::size_t i = 1; i < segment.size(); ++i)
      if (!is_option(segment[i]) && path_parts(segment[i]).size() > 0 && path_parts(segment[i]).back() == name) return true;
  }
  return false;
}

std::vector<Trigger> stored_triggers(std::string_view applies_to_json) {
  std::vector<Trigger> out;
  if (applies_to_json.empty()) return out;
  Json j = parse_json(applies_to_json);
  if (!j.is_array()) return out;
  for (const Json& item : j) {
    if (!item.is_object()) continue;
    auto text = [&](const char* name) -> std::string {
      auto it = item.find(name);
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string error;
    Trigger t = make_trigger(text("tool"), text("command"), text("path"), "", error);
    if (error.empty()) out.push_back(std::move(t));
  }
  return out;
}

namespace {

// A key of two words of one simple command, the same in either order.
std::uint64_t pair_key(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  std::string both(a);
  both += '\x1f';
  both += b;
  return lookup_key(both);
}

// A trigger's longest word, as a call too long to list its pairs of words looks it up.
std::uint64_t long_call_key(std::string_view word) { return lookup_key("\x1e" + std::string(word)); }

// A simple command of more distinct words than this is looked up by its words one by one.
constexpr std::size_t max_paired_words = 48;

// Words that a command pattern needs literally: neither an option (`--` is a word) nor a glob.
bool is_literal_word(std::string_view w) { return (!is_option(w) || w == "--") && !has_glob(w); }

}  // namespace

std::vector<std::uint64_t> trigger_keys(const Trigger& trigger) {
  if (!trigger.path.empty()) {
    std::string g = forward_slashes(trigger.path);
    std::vector<std::string_view> parts = path_parts(g);
    if (parts.empty() || has_glob(parts.back())) return {0};
    return {lookup_key(to_lower(parts.back()))};
  }
  // Its longest literal word (the earlier among equals) and its last, which names what the
  // command acts on; the next longest when the last is the longest.
  const std::string* longest = nullptr;
  const std::string* last = nullptr;
  for (const std::string& w : trigger.segments.front()) {
    if (!is_literal_word(w)) continue;
    if (!longest || w.size() > longest->size()) longest = &w;
    last = &w;
  }
  if (!longest) return {0};
  const std::string* second = *last != *longest ? last : nullptr;
  if (!second) {
    for (const std::string& w : trigger.segments.front())
      if (is_literal_word(w) && w != *longest && (!second || w.size() > second->size())) second = &w;
  }
  if (!second) return {lookup_key(*longest)};
  return {pair_key(*longest, *second), long_call_key(*longest)};
}

std::vector<std::uint64_t> call_keys(const PlannedCall& call) {
  std::vector<std::uint64_t> keys;
  for (const auto& segment : call.segments) {
    for (const std::string& w : segment) keys.push_back(lookup_key(w));
    std::vector<std::string_view> words;
    for (const std::string& w : segment)
      if (is_literal_word(w)) words.push_back(w);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.size() > max_paired_words) {
      for (std::string_view w : words) keys.push_back(long_call_key(w));
      continue;
    }
    for (std::size_t i = 0; i < words.size(); ++i)
      for (std::size_t j = i + 1; j < words.size(); ++j) keys.push_back(pair_key(words[i], words[j]));
  }
  if (!call.path.empty()) {
    std::string p = forward_slashes(call.path);
    std::vector<std::string_view> parts = path_parts(p);
    if (!parts.empty()) keys.push_back(lookup_key(to_lower(parts.back())));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace tavrin::memory_server
