#include "search_index.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tavrin::memory_server {
namespace {

std::uint32_t kind_id(NamespaceIndex& index, std::string_view kind) {
  for (std::size_t i = 0; i < index.kind_names.size(); ++i)
    if (index.kind_names[i] == kind) return static_cast<std::uint32_t>(i);
  index.kind_names.emplace_back(kind);
  return static_cast<std::uint32_t>(index.kind_names.size() - 1);
}

// A trigger's word key within its record's kind.
std::uint64_t kind_trigger_key(std::uint32_t kind, std::uint64_t word_key) {
  return word_key ^ (0x9e3779b97f4a7c15ull * (static_cast<std::uint64_t>(kind) + 1));
}

}  // namespace

void index_add(NamespaceIndex& index, std::int64_t seq, std::string_view kind,
               std::int64_t expires_at, const std::vector<TermCount>& features, std::vector<Trigger> triggers) {
  auto position = static_cast<std::uint32_t>(index.records.size());
  IndexedRecord rec;
  rec.seq = seq;
  rec.expires_at = expires_at;
  rec.kind = kind_id(index, kind);
  rec.counted = kind != "intervention";
  for (const TermCount& f : features) {
    if (!rec.counted) break;
    if (family_of(f.key) != FeatureFamily::Word) continue;
    ++table_slot(index.document_frequency, f.key);
    index.postings[f.key].push_back(position);
  }
  if (rec.counted) rec.length = record_length(features);
  index.records.push_back(rec);
  index.position_of_seq[seq] = position;
  if (rec.counted) ++index.live_records;
  if (triggers.empty()) return;
  auto entry = static_cast<std::uint32_t>(index.trigger_entries.size());
  std::vector<std::uint64_t> keys;
  for (const Trigger& t : triggers)
    for (std::uint64_t key : trigger_keys(t)) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::uint64_t key : keys) {
    index.triggers_by_key[kind_trigger_key(rec.kind, key)].push_back(entry);
  }
  index.trigger_entries.push_back({position, std::move(triggers)});
}

void index_remove(NamespaceIndex& index, std::int64_t seq, const std::vector<TermCount>& features) {
  auto it = index.position_of_seq.find(seq);
  if (it == index.position_of_seq.end()) return;
  IndexedRecord& rec = index.records[it->second];
  index.position_of_seq.erase(it);
  if (!rec.live) return;
  rec.live = false;
  if (!rec.counted) return;
  --index.live_records;
  // Postings keep the dead position (skipped when read); frequencies must drop now, since they
  // weigh every later score.
  for (const TermCount& f : features) {
    if (family_of(f.key) != FeatureFamily::Word) continue;
    std::uint32_t& df = table_slot(index.document_frequency, f.key);
    if (df > 0) --df;
  }
}

std::uint32_t index_document_frequency(const NamespaceIndex& index, std::uint64_t key) {
  return table_get(index.document_frequency, key);
}

float record_length(const std::vector<TermCount>& features) {
  float length = 0;
  for (const TermCount& f : features) {
    if (family_of(f.key) != FeatureFamily::Word) continue;
    double strength = feature_strength(f);
    length += static_cast<float>(strength * strength);
  }
  return length;
}

float candidate_weight(const TermCount& query_word, std::uint64_t documents, std::uint32_t document_frequency) {
  double idf = inverse_document_frequency(documents, document_frequency);
  double strength = feature_strength(query_word);
  return static_cast<float>(idf * idf * strength * strength + 1e-9);
}

// The score falls with the fourth root of a record's length (the square root of its norm).
float candidate_rank(float shared, float length) { return shared / std::pow(std::max(1.0f, length), 0.25f); }

std::vector<std::int64_t> index_candidates(const NamespaceIndex& index,
                                           const std::vector<TermCount>& query,
                                           const std::vector<std::string>& kinds,
                                           std::int64_t now_ms, std::size_t limit) {
  std::vector<bool> kind_wanted(index.kind_names.size(), kinds.empty());
  for (const std::string& k : kinds)
    for (std::size_t i = 0; i < index.kind_names.size(); ++i)
      if (index.kind_names[i] == k) kind_wanted[i] = true;

  // Word-at-a-time accumulation of the squared weights the query and a record share, the
  // numerator of the score's coverage part (a description's words weigh little there too).
  std::vector<float> shared(index.records.size(), 0.0f);
  for (const TermCount& f : query) {
    if (family_of(f.key) != FeatureFamily::Word) continue;
    auto p = index.postings.find(f.key);
    if (p == index.postings.end()) continue;
    float w = candidate_weight(f, index.live_records, index_document_frequency(index, f.key));
    for (std::uint32_t pos : p->second) shared[pos] += w;
  }

  struct Candidate {
    float rank;
    std::uint32_t position;
  };
  std::vector<Candidate> found;
  for (std::uint32_t pos = 0; pos < shared.size(); ++pos) {
    if (shared[pos] <= 0) continue;
    const IndexedRecord& rec = index.records[pos];
    if (!rec.live || rec.expires_at <= now_ms || !kind_wanted[rec.kind]) continue;
    float rank = candidate_rank(shared[pos], rec.length);
    found.push_back({rank, pos});
  }
  auto better = [&](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return index.records[a.position].seq > index.records[b.position].seq;
  };
  if (found.size() > limit) {
    std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(limit), found.end(), better);
    found.resize(limit);
  }
  std::sort(found.begin(), found.end(), better);
  std::vector<std::int64_t> out;
  out.reserve(found.size());
  for (const Candidate& c : found) out.push_back(index.records[c.position].seq);
  return out;
}

std::vector<std::int64_t> index_trigger_matches(const NamespaceIndex& index, const PlannedCall& call,
                                                const std::vector<std::string>& kinds, std::int64_t now_ms,
                                                std::size_t limit) {
  std::vector<std::int64_t> out;
  if (call.tool.empty() || index.trigger_entries.empty()) return out;
  // Only the asked kinds' triggers are looked at: a mistake query never walks the failures'.
  std::vector<std::uint32_t> kind_ids;
  for (std::uint32_t k = 0; k < index.kind_names.size(); ++k)
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), index.kind_names[k]) != kinds.end()) kind_ids.push_back(k);
  std::vector<std::uint64_t> keys = call_keys(call);
  keys.push_back(0);  // triggers without a literal first word
  std::vector<std::uint32_t> entries;
  for (std::uint32_t kind : kind_ids) {
    for (std::uint64_t key : keys) {
      auto it = index.triggers_by_key.find(kind_trigger_key(kind, key));
      if (it != index.triggers_by_key.end()) entries.insert(entries.end(), it->second.begin(), it->second.end());
    }
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  for (std::uint32_t e : entries) {
    const TriggerEntry& entry = index.trigger_entries[e];
    const IndexedRecord& rec = index.records[entry.position];
    if (!rec.live || rec.expires_at <= now_ms) continue;
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), index.kind_names[rec.kind]) == kinds.end()) continue;
    for (const Trigger& t : entry.triggers) {
      if (trigger_matches(t, call)) {
        out.push_back(rec.seq);
        break;
      }
    }
  }
  // All score alike, and the newest come first among equal scores: only they can be answered.
  std::sort(out.begin(), out.end(), std::greater<>());
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace tavrin::memory_server
