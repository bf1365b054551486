#include "guard/no_progress.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "runtime/clock.h"
#include "runtime/hashing.h"
#include "runtime/json_parse.h"
#include "runtime/json_read.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

// A pause of 30 minutes ends a run: an identical result after that long is not a spin.
constexpr std::int64_t run_window_ms = 1'799'999;

}  // namespace

std::string no_progress_file_name(std::string_view ns) { return "noprog-" + namespace_key(ns) + ".json"; }

std::string normalize_progress_text(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool in_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_utf8(text, i).length;
    std::string_view piece = text.substr(i, n);
    i += n;
    // trim() holds the one definition of Unicode white space: a character it removes entirely is one.
    if (trim(piece).empty()) {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    collapsed.append(piece);
  }
  return to_lower(collapsed);
}

RecordParts split_record_text(std::string_view record_text) {
  constexpr std::string_view marker = "\nRESULT:";
  std::size_t at = record_text.find(marker);
  if (at == std::string_view::npos) return {record_text, {}};
  return {record_text.substr(0, at), record_text.substr(at + marker.size())};
}

std::string result_hash(std::string_view normalized_result) { return sha1_hex(normalized_result, 6); }

bool no_progress_recent(const NoProgressState& state, std::int64_t now) {
  // now - ts <= window, arranged so that no stored ts can overflow it; a ts ahead of now counts.
  return state.ts >= now - run_window_ms;
}

NoProgressState advance_no_progress(const std::optional<NoProgressState>& prior, std::string_view record_text,
                                    std::int64_t now) {
  RecordParts parts = split_record_text(record_text);
  NoProgressState next;
  next.pfx = normalize_progress_text(parts.action);
  next.rh = result_hash(normalize_progress_text(parts.result));
  next.ts = now;
  next.run = 1;
  if (prior && prior->pfx == next.pfx && prior->rh == next.rh && no_progress_recent(*prior, now)) {
    next.run = prior->run == std::numeric_limits<std::uint64_t>::max() ? prior->run : prior->run + 1;
  }
  return next;
}

std::string no_progress_state_text(const NoProgressState& state) {
  json document = json::object();
  document["pfx"] = state.pfx;
  document["rh"] = state.rh;
  document["run"] = state.run;
  document["ts"] = state.ts;
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<NoProgressState> parse_no_progress_state(std::string_view text) {
  json document = parse_json(text);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  NoProgressState state;
  if (const std::string* pfx = string_member(document, "pfx")) state.pfx = *pfx;
  if (const std::string* rh = string_member(document, "rh")) state.rh = *rh;
  if (const json* run = json_member(document, "run"); run && run->is_number_unsigned()) {
    state.run = run->get<std::uint64_t>();
  }
  state.ts = integer_member(document, "ts");
  return state;
}

std::optional<NoProgressState> read_no_progress_state(std::string_view ns) {
  auto text = read_state_text(state_file(no_progress_file_name(ns)));
  if (!text) return std::nullopt;
  return parse_no_progress_state(*text);
}

void no_progress_update(std::string_view ns, const std::string& record_text) {
  if (!env_switch_blank_is_on("TAVRIN_NO_PROGRESS")) return;
  std::optional<NoProgressState> prior = read_no_progress_state(ns);
  NoProgressState next = advance_no_progress(prior, record_text, now_ms());
  // No lock: concurrent updates each write a whole state and the last one wins.
  write_state_text(state_file(no_progress_file_name(ns)), no_progress_state_text(next));
}

}  // namespace tavrin
