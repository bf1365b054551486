#pragma once
// Text similarity used to rank records: a score in [0, 1], larger is closer. The measure and its
// constants are described in memory-server/README.md ("Similarity"); keep the two in step.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrin::memory_server {

enum class FeatureFamily : std::uint8_t { Word = 0, Bigram = 1, Trigram = 2 };

// One distinct feature of a text and how often it occurs. The family sits in the key's top bits.
struct TermCount {
  std::uint64_t key = 0;
  std::uint32_t count = 0;
};

// Lower-cased word tokens without field labels and stop words, in text order.
std::vector<std::string_view> word_tokens(std::string_view text, std::vector<char>& lowered);

// The distinct features of a text (words, word pairs, character trigrams), sorted by key.
std::vector<TermCount> text_features(std::string_view text);

FeatureFamily family_of(std::uint64_t key);

// Inverse document frequency with a prior of a few empty documents, so that a namespace holding a
// handful of records does not call every shared word common.
double inverse_document_frequency(std::uint64_t documents, std::uint64_t document_frequency);

// A query's features with their weights, ready to be compared with many records.
struct WeightedTerm {
  std::uint64_t key = 0;
  double weight = 0;
};
struct WeightedText {
  std::vector<WeightedTerm> terms;  // sorted by key
  double norm_squared = 0;
};

// `df` returns the number of records holding a feature; `documents` is the number of records.
template <typename DocumentFrequency>
WeightedText weigh_features(const std::vector<TermCount>& features, std::uint64_t documents,
                            DocumentFrequency&& df);

// The score of a record against a query, both weighed with the same statistics.
double similarity(const WeightedText& query, const WeightedText& record);

// Building block of weigh_features, exposed for the template below.
double term_weight(std::uint64_t key, std::uint32_t count, double idf);

template <typename DocumentFrequency>
WeightedText weigh_features(const std::vector<TermCount>& features, std::uint64_t documents,
                            DocumentFrequency&& df) {
  WeightedText out;
  out.terms.reserve(features.size());
  for (const TermCount& f : features) {
    double w = term_weight(f.key, f.count, inverse_document_frequency(documents, df(f.key)));
    out.terms.push_back({f.key, w});
    out.norm_squared += w * w;
  }
  return out;
}

}  // namespace tavrin::memory_server
