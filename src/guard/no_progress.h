#pragma once
// The no-progress count: how often the same successful action gave the identical result, kept
// per namespace in "noprog-{namespace key}.json" in the state directory, rewritten whole after
// each successful tool use. The pre-action check reads it to warn before yet another repeat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct NoProgressState {
  std::string pfx;        // normalised action part of the last successful tool call
  std::string rh;         // 12 hexadecimal digits: the start of the SHA-1 of its normalised result
  std::uint64_t run = 0;  // how many times in a row that action gave that result
  std::int64_t ts = 0;    // when the file was written
};

// After a successful tool use: the recording namespace and the text of the tool_call record.
// Does nothing when TAVRIN_NO_PROGRESS is off.
void no_progress_update(std::string_view ns, const std::string& record_text);

// The state of a namespace; nothing when the file is missing or unparsable.
std::optional<NoProgressState> read_no_progress_state(std::string_view ns);

// ---- Pure helpers ----------------------------------------------------------------------------

std::string no_progress_file_name(std::string_view ns);

// Runs of white space collapsed to one space, the ends trimmed, then lower-cased (full mapping).
std::string normalize_progress_text(std::string_view text);

// A tool_call record text "TOOL: ..\nINPUT: ..\nRESULT: ..": the part before the first
// "\nRESULT:" and the part after it (empty when there is none).
struct RecordParts {
  std::string_view action;
  std::string_view result;
};
RecordParts split_record_text(std::string_view record_text);

// First 6 bytes of the SHA-1 of the text, as 12 lower-case hexadecimal digits.
std::string result_hash(std::string_view normalized_result);

// The state after one more successful call: the run goes on when action and result match a
// state written at most 1 799 999 ms before now, else it starts again at 1.
NoProgressState advance_no_progress(const std::optional<NoProgressState>& prior, std::string_view record_text,
                                    std::int64_t now_ms);

// True when the last update is recent enough, at most 1 799 999 ms before now, to continue or
// to warn.
bool no_progress_recent(const NoProgressState& state, std::int64_t now_ms);

// The file's content: compact JSON in the member order pfx, rh, run, ts; and its reading, where
// a missing or mistyped member reads as "" or 0 and anything but a JSON object is no state.
std::string no_progress_state_text(const NoProgressState& state);
std::optional<NoProgressState> parse_no_progress_state(std::string_view text);

}  // namespace tavrin
