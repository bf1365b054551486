#pragma once
// The in-memory word index of one namespace: which records hold which word, and how many records
// hold each feature (for the weights of the similarity). It only proposes candidates; the store
// scores them exactly from their texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feature_table.h"
#include "similarity.h"
#include "triggers.h"

namespace tavrin::memory_server {

inline constexpr std::int64_t never_expires = INT64_MAX;

struct IndexedRecord {
  std::int64_t seq = 0;
  std::int64_t expires_at = never_expires;
  std::uint32_t kind = 0;
  float length = 0;  // distinct words, weak ones counted by their squared strength (candidate ranks)
  bool live = true;
  // In the word statistics and postings. The hook's own bookkeeping (interventions) is not: a
  // mistake must not weigh less each time it denies a call.
  bool counted = true;
};

// The triggers of one record (`applies_to`).
struct TriggerEntry {
  std::uint32_t position = 0;  // in NamespaceIndex::records
  std::vector<Trigger> triggers;
};

struct NamespaceIndex {
  std::vector<IndexedRecord> records;
  std::unordered_map<std::int64_t, std::uint32_t> position_of_seq;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> postings;  // word → positions
  FeatureTable document_frequency;  // word → live records holding it
  std::vector<std::string> kind_names;
  std::uint64_t live_records = 0;
  // Records with triggers, found by their kind and a trigger's first literal word or file name
  // (trigger_key; key 0, tried on every call, for those without one). Entries of removed records
  // stay and are skipped.
  std::vector<TriggerEntry> trigger_entries;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> triggers_by_key;  // → trigger_entries
};

void index_add(NamespaceIndex& index, std::int64_t seq, std::string_view kind,
               std::int64_t expires_at, const std::vector<TermCount>& features,
               std::vector<Trigger> triggers = {});

// Takes a record out; `features` must be those it was added with.
void index_remove(NamespaceIndex& index, std::int64_t seq, const std::vector<TermCount>& features);

std::uint32_t index_document_frequency(const NamespaceIndex& index, std::uint64_t key);

// The pieces of the candidates' pre-ranking, shared with the PostgreSQL backend so that both
// propose the same candidates in the same order:
// a record's length (its distinct words, weak ones counted by their squared strength);
float record_length(const std::vector<TermCount>& features);
// what a record holding the query word gains (the word's squared weight, never 0);
float candidate_weight(const TermCount& query_word, std::uint64_t documents, std::uint32_t document_frequency);
// a record's rank from what it gained and its length.
float candidate_rank(float shared, float length);

// The sequence numbers of at most `limit` live, unexpired records of the given kinds (all kinds
// when empty) that share a word with the query, best word match first.
std::vector<std::int64_t> index_candidates(const NamespaceIndex& index,
                                           const std::vector<TermCount>& query,
                                           const std::vector<std::string>& kinds,
                                           std::int64_t now_ms, std::size_t limit);

// The sequence numbers of the newest `limit` live, unexpired records of the given kinds (all
// kinds when empty) that have a trigger matching the call, newest first.
std::vector<std::int64_t> index_trigger_matches(const NamespaceIndex& index, const PlannedCall& call,
                                                const std::vector<std::string>& kinds, std::int64_t now_ms,
                                                std::size_t limit);

}  // namespace tavrin::memory_server
