#include "ranking.h"

#include <algorithm>

#include "capture/destructive_action.h"
#include "runtime/query_words.h"

namespace tavrin::memory_server {
namespace {

// The factor of the word score of a record whose triggers do not match the planned call.
constexpr double unmatched_trigger_factor = 0.6;

// The factor of a call that only looks against a record whose triggers all do more (`SELECT count(*)
// FROM users` against `DROP TABLE users`), as for a lesson's opening command (similarity.cpp).
constexpr double looking_call_factor = 0.4;

// The score of a lesson that opens with the command the call runs: shown and, for a destructive
// call, denied, but below a trigger's certainty.
constexpr double lesson_command_score = 0.6;

// The score of a lesson that names in words what the call does and to what: shown and, for a
// destructive call, denied, below a command the lesson spells.
constexpr double lesson_words_score = 0.5;

// A record whose triggers name other calls than this one: its words alone are weaker evidence,
// since the agent said which calls it is about. A lesson without triggers that opens with the
// very command the call runs (`rm -rf build deleted ...` before `rm -rf ./build/`) is found.
double triggered_score(double score, const StoredRecord& r, const PlannedCall& call, std::string_view query_text) {
  if (call.tool.empty()) return score;
  if (!r.applies_to_json.empty()) {
    double factor = unmatched_trigger_factor;
    if (call.only_looks) {
      std::vector<Trigger> triggers = stored_triggers(r.applies_to_json);
      if (std::none_of(triggers.begin(), triggers.end(), trigger_only_looks)) factor *= looking_call_factor;
    }
    return score * factor;
  }
  if (r.kind == "mistake" || r.kind == "lesson") {
    std::optional<Trigger> opening = lesson_trigger(r.text);
    // Unless the call is the form the lesson recommends (`gcloud app deploy --no-promote` against
    // "gcloud app deploy without --no-promote sent all traffic ...").
    bool opening_matches = opening && trigger_matches(*opening, call);
    if (opening_matches && !contrast_with_lesson(r.text, call, call.only_looks).recommended)
      return std::max(score, lesson_command_score);
    // A lesson about hitting the wrong target holds for that command on any target, when the call
    // destroys.
    if (opening && names_target_mix_up(r.text, call) && is_destructive(query_text)) return std::max(score, lesson_command_score);
    // A lesson that advises another way to run its command holds for its way on any target, and one
    // that advises what to do before a command holds for that command (a call its opening matches
    // was decided above).
    if (!opening_matches && ((opening && names_another_form(r.text, call)) || names_guarded_command(r.text, call)) &&
        !contrast_with_lesson(r.text, call, call.only_looks).recommended)
      return std::max(score, lesson_command_score);
    // A lesson that names in words the folder the call removes, or what the call does and to what.
    if (!opening && names_deleted_folder(r.text, call)) return std::max(score, lesson_command_score);
    if (names_call_in_words(r.text, call)) return std::max(score, lesson_words_score);
  }
  return score;
}

}  // namespace

RankQuery rank_query(std::string_view text) {
  RankQuery q;
  // A query's cost grows with its words: past its 256th distinct word nothing counts. A wrapped
  // command is scored as the command it runs.
  q.text = first_distinct_words(text);
  q.features = text_features(scored_action(q.text), &q.steps);
  q.call = planned_call(q.text);
  return q;
}

std::size_t candidate_count(std::size_t limit) { return std::max<std::size_t>(64, 4 * limit); }

std::vector<StoredRecord> score_records(const RankQuery& query, std::vector<StoredRecord> candidates,
                                        const std::vector<std::int64_t>& triggered, std::uint64_t documents,
                                        const DocumentFrequency& df, std::size_t limit) {
  WeightedText weighted_query = weigh_features(query.features, documents, df);
  weighted_query.steps = query.steps;
  std::vector<StoredRecord> scored;
  for (StoredRecord& r : candidates) {
    double score = std::find(triggered.begin(), triggered.end(), r.seq) != triggered.end()
                       ? 1.0
                       : triggered_score(similarity(weighted_query, weigh_features(text_features(r.text), documents, df)) *
                                             call_factor(query.text, r.text),
                                         r, query.call, query.text);
    if (score > 0) {
      r.score = score;
      scored.push_back(std::move(r));
    }
  }
  std::sort(scored.begin(), scored.end(), [](const StoredRecord& a, const StoredRecord& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.seq > b.seq;
  });
  if (scored.size() > limit) scored.resize(limit);
  return scored;
}

void merge_ranked(std::vector<StoredRecord>& all, std::size_t limit) {
  // Each namespace comes ranked; stable merge keeps that order among equal scores.
  std::stable_sort(all.begin(), all.end(), [](const StoredRecord& a, const StoredRecord& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.ts > b.ts;
  });
  if (all.size() > limit) all.resize(limit);
}

}  // namespace tavrin::memory_server
