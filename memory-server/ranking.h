#pragma once
// The ranking both backends share: a query's features, the exact score of one namespace's
// candidate records, and the order of an answer across namespaces. The backends differ only in
// how they find the candidates and the word statistics (search_index.h, or PostgreSQL's tables).

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "similarity.h"
#include "store.h"
#include "triggers.h"

namespace tavrin::memory_server {

struct RankQuery {
  std::string_view text;  // up to its 256th distinct word (runtime/query_words.h)
  std::vector<TermCount> features;  // of the text as scored (a wrapped command as the command it runs)
  std::vector<PhraseStep> steps;
  PlannedCall call;
};

// `text` must outlive the query.
RankQuery rank_query(std::string_view text);

// How many candidates of the word search are scored exactly per namespace and query.
std::size_t candidate_count(std::size_t limit);

// The number of live records of a namespace holding a word (0 when none).
using DocumentFrequency = std::function<std::uint32_t(std::uint64_t)>;

// Scores one namespace's candidates (each with its `seq`); those in `triggered` have a trigger
// that matches the call and score 1. `documents` and `df` are the namespace's word statistics.
// Returns the best `limit` with a score above 0, best first (then newest, then latest arrival).
std::vector<StoredRecord> score_records(const RankQuery& query, std::vector<StoredRecord> candidates,
                                        const std::vector<std::int64_t>& triggered, std::uint64_t documents,
                                        const DocumentFrequency& df, std::size_t limit);

// Merges the namespaces' ranked answers (appended one after another) into the best `limit`.
void merge_ranked(std::vector<StoredRecord>& all, std::size_t limit);

}  // namespace tavrin::memory_server
