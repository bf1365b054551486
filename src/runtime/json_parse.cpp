#include "runtime/json_parse.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavrin {

namespace {

using json = nlohmann::ordered_json;

// Builds the value from the library's event reader instead of its own builder, whose object
// insert scans every earlier member for the same key (quadratic in an object's size) and which
// has no depth bound. An open array appends to itself; an open object's members wait on one
// stack and move into the object, with its exact size reserved, when it closes (appending to
// the object's own vector would copy every member each time it grows: its keys are const).
class Builder {
 public:
  bool null() { return place(json(nullptr)); }
  bool boolean(bool value) { return place(json(value)); }
  bool number_integer(json::number_integer_t value) { return place(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return place(json(value)); }
  bool string(json::string_t& value) { return place(json(value)); }
  bool binary(json::binary_t& value) { return place(json::binary(value)); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }

  bool key(json::string_t& name) {
    members_.push_back({name, json()});
    return true;
  }

  bool end_object() {
    Frame& frame = frames_.back();
    auto& object = frame.value.get_ref<json::object_t&>();
    object.reserve(members_.size() - frame.start);
    // The vector's own append: the map's insert would scan for the key again.
    for (std::size_t i = frame.start; i < members_.size(); ++i) {
      object.emplace_back(std::move(members_[i].key), std::move(members_[i].value));
    }
    members_.resize(frame.start);
    return close();
  }

  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_.message = e.what();
    return false;
  }

  json result_;
  JsonError error_;

 private:
  struct Member {
    std::string key;
    json value;
  };

  // The members of one large object by key: an open-addressed table of member positions (not
  // of keys: the stack moves its strings when it grows), with each key's hash beside it.
  struct KeyIndex {
    struct Cell {
      std::uint32_t tag = 0;      // high bits of the key's hash
      std::uint32_t member = 0;   // 1 + the member's place in its object; 0 when empty
    };
    std::vector<Cell> cells;
    std::size_t used = 0;
  };

  struct Frame {
    json value;          // the array so far; an empty object until it closes
    std::size_t start;   // an object's first member on the stack
    std::unique_ptr<KeyIndex> keys;  // made once the object is too large to scan
  };

  // Below this many members a duplicate key is looked for by scanning.
  static constexpr std::size_t scan_limit = 32;

  bool open(json empty) {
    if (frames_.size() >= max_json_depth) {
      error_ = {true, "JSON nests deeper than " + std::to_string(max_json_depth) + " levels"};
      return false;
    }
    frames_.push_back({std::move(empty), members_.size(), nullptr});
    return true;
  }

  bool close() {
    json value = std::move(frames_.back().value);
    frames_.pop_back();
    return place(std::move(value));
  }

  bool place(json value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.value.is_array()) {
      frame.value.get_ref<json::array_t&>().push_back(std::move(value));
      return true;
    }
    // The member's key is the last on the stack (key() put it there); a key seen before keeps
    // its first place and takes this value.
    std::size_t at = members_.size() - 1;
    members_[at].value = std::move(value);
    std::size_t earlier = earlier_member(frame, at);
    if (earlier != at) {
      members_[earlier].value = std::move(members_[at].value);
      members_.pop_back();
    }
    return true;
  }

  // The position of the member before `at` with the same key, or `at` when there is none.
  std::size_t earlier_member(Frame& frame, std::size_t at) {
    if (!frame.keys && at - frame.start < scan_limit) {
      for (std::size_t i = frame.start; i < at; ++i) {
        if (members_[i].key == members_[at].key) return i;
      }
      return at;
    }
    if (!frame.keys) {
      frame.keys = std::make_unique<KeyIndex>();
      frame.keys->cells.resize(4 * scan_limit);
      for (std::size_t i = frame.start; i < at; ++i) add_key(*frame.keys, frame.start, i);
    }
    return add_key(*frame.keys, frame.start, at);
  }

  // Adds the member's key to the index; the position of the same key already there, or `at`.
  std::size_t add_key(KeyIndex& index, std::size_t start, std::size_t at) {
    if (2 * (index.used + 1) > index.cells.size()) grow(index);
    std::size_t hash = std::hash<std::string_view>{}(members_[at].key);
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t mask = index.cells.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      KeyIndex::Cell& cell = index.cells[i];
      if (cell.member == 0) {
        cell = {tag, static_cast<std::uint32_t>(at - start + 1)};
        ++index.used;
        return at;
      }
      std::size_t other = start + cell.member - 1;
      if (cell.tag == tag && members_[other].key == members_[at].key) return other;
    }
  }

  void grow(KeyIndex& index) {
    std::vector<KeyIndex::Cell> old = std::move(index.cells);
    index.cells.assign(old.size() * 2, KeyIndex::Cell{});
    std::size_t mask = index.cells.size() - 1;
    std::size_t start = frames_.back().start;
    for (const KeyIndex::Cell& cell : old) {
      if (cell.member == 0) continue;
      std::size_t i = std::hash<std::string_view>{}(members_[start + cell.member - 1].key) & mask;
      while (index.cells[i].member != 0) i = (i + 1) & mask;
      index.cells[i] = cell;
    }
  }

  std::vector<Member> members_;
  std::vector<Frame> frames_;
};

}  // namespace

json parse_json(std::string_view text, JsonError* error) {
  Builder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {  // allocation failure; the reader itself reports by value
    builder.error_ = {false, e.what()};
  }
  if (ok) return std::move(builder.result_);
  if (error) *error = builder.error_;
  return json(json::value_t::discarded);
}

}  // namespace tavrin
