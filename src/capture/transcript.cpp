#include "capture/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/fd_io.h"
#include "runtime/json_parse.h"
#include "runtime/json_read.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

const json& message_of(const json& line) {
  const json* message = json_member(line, "message");
  return message ? *message : line;
}

std::string role_of(const json& line) {
  if (const std::string* type = string_member(line, "type")) return *type;
  if (const std::string* role = string_member(line, "role")) return *role;
  if (const std::string* role = string_member(message_of(line), "role")) return *role;
  return {};
}

// Walk state: lines arrive from the last to the first; assistant lines are kept until the first
// other line after at least one kept line.
struct Walk {
  std::vector<json> kept;  // newest first
  bool done = false;
};

void visit_line(Walk& walk, std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty() || !is_valid_utf8(line)) return;
  json value = parse_json(line);
  if (value.is_discarded()) return;
  if (role_of(value) == "assistant") {
    walk.kept.push_back(std::move(value));
  } else if (!walk.kept.empty()) {
    walk.done = true;
  }
}

void collect_texts(const json& content, std::vector<std::string>& texts) {
  if (content.is_string()) {
    const std::string& s = content.get_ref<const std::string&>();
    if (!trim(s).empty()) texts.push_back(s);
    return;
  }
  if (!content.is_array()) return;
  for (const json& element : content) {
    if (!element.is_object()) continue;
    const json* type = json_member(element, "type");
    std::string t = type && type->is_string() ? type->get<std::string>() : std::string();
    const json* text = json_member(element, "text");
    if (t == "text" || (t != "tool_use" && t != "tool_result" && text)) {
      std::string_view piece = text && text->is_string() ? std::string_view(text->get_ref<const std::string&>()) : std::string_view();
      piece = trim(piece);
      if (!piece.empty()) texts.emplace_back(piece);
    }
  }
}

// Token counts are added with wrapping arithmetic: a hostile transcript must not overflow.
void add_tokens(const json* value, std::uint64_t& sum, bool& seen) {
  if (!value) return;
  if (value->is_number_integer()) {
    sum += static_cast<std::uint64_t>(value->get<std::int64_t>());
    seen = true;
  }
}

AssistantTurn finish(const Walk& walk) {
  AssistantTurn turn;
  std::vector<std::string> texts;
  std::uint64_t input_sum = 0, output_sum = 0;
  bool usage_seen = false;
  for (auto it = walk.kept.rbegin(); it != walk.kept.rend(); ++it) {  // file order
    const json& line = *it;
    const json& message = message_of(line);
    if (const json* content = json_member(message, "content")) collect_texts(*content, texts);
    for (const char* key : {"model", "stop_reason"}) {
      const json* value = json_member(message, key);
      if (!value) value = json_member(line, key);
      if (value && !value->is_null() && !turn.meta.contains(key)) turn.meta[key] = *value;
    }
    const json* usage = json_member(message, "usage");
    if (!usage) usage = json_member(line, "usage");
    if (usage && usage->is_object()) {
      add_tokens(json_member(*usage, "input_tokens"), input_sum, usage_seen);
      add_tokens(json_member(*usage, "output_tokens"), output_sum, usage_seen);
    }
  }
  if (usage_seen) {
    turn.meta["input_tokens"] = static_cast<std::int64_t>(input_sum);
    turn.meta["output_tokens"] = static_cast<std::int64_t>(output_sum);
  }
  turn.text = std::string(trim(join(texts, "\n\n")));
  return turn;
}

std::string join_reversed(std::string_view first, std::vector<std::string>& pieces) {
  std::size_t total = first.size();
  for (const auto& p : pieces) total += p.size();
  std::string line;
  line.reserve(total);
  line.append(first);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) line.append(*it);
  pieces.clear();
  return line;
}

// Hands the lines of the file to the walk from the last to the first, reading blocks from the
// end. A line that spans several blocks is gathered in pieces and joined once. False when the
// walk needs more than the byte limit: a line or a run of assistant lines that long is no turn
// to record, and reading on would cost time and memory in proportion to the file.
bool walk_file_backwards(int fd, off_t size, Walk& walk) {
  constexpr off_t limit = static_cast<off_t>(transcript_walk_limit_bytes);
  std::vector<std::string> pieces;  // the current line's later parts, last part first
  std::string block;
  std::size_t block_size = 64 * 1024;
  off_t position = size;
  while (position > 0 && !walk.done) {
    const off_t budget = limit - (size - position);
    if (budget <= 0) return false;
    std::size_t n = static_cast<std::size_t>(
        std::min({static_cast<off_t>(block_size), position, budget}));
    position -= static_cast<off_t>(n);
    block.resize(n);
    if (!read_exactly_at(fd, block.data(), n, position)) return false;
    std::size_t end = n;
    while (!walk.done) {
      const void* found = end == 0 ? nullptr : ::memrchr(block.data(), '\n', end);
      if (!found) break;
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
      std::string_view tail(block.data() + at + 1, end - at - 1);
      if (pieces.empty()) {
        visit_line(walk, tail);
      } else {
        visit_line(walk, join_reversed(tail, pieces));
      }
      end = at;
    }
    if (!walk.done) pieces.emplace_back(block.data(), end);
    if (block_size < (std::size_t{4} << 20)) block_size *= 2;
  }
  if (!walk.done) visit_line(walk, join_reversed({}, pieces));
  return true;
}

}  // namespace

AssistantTurn read_assistant_turn(const std::string& path) {
  if (path.empty()) return {};
  // Non-blocking open: a FIFO at the path must not hang the hook; it is not a file to read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st;
  Walk walk;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && walk_file_backwards(fd, st.st_size, walk);
  ::close(fd);
  if (!ok) return {};
  return finish(walk);
}

AssistantTurn assistant_turn_from_text(std::string_view transcript) {
  Walk walk;
  std::size_t end = transcript.size();
  while (!walk.done) {
    std::size_t at = end == 0 ? std::string_view::npos : transcript.rfind('\n', end - 1);
    if (at == std::string_view::npos) {
      visit_line(walk, transcript.substr(0, end));
      break;
    }
    visit_line(walk, transcript.substr(at + 1, end - at - 1));
    end = at;
  }
  return finish(walk);
}

}  // namespace tavrin
