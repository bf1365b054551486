#pragma once
// Text similarity used to rank records: a score in [0, 1], larger is closer. The measure and its
// constants are described in memory-server/README.md ("Similarity"); keep the two in step.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrin::memory_server {

enum class FeatureFamily : std::uint8_t { Word = 0, Bigram = 1 };

// One distinct feature of a text and how often it occurs. The family sits in the key's top bits.
// A word pair also names its two words: it is weighed by the rarer of them, since counting
// records per pair would cost a table entry for nearly every pair ever written.
struct TermCount {
  std::uint64_t key = 0;
  std::uint32_t count = 0;
  std::uint64_t first_word = 0;  // word pairs only
  std::uint64_t second_word = 0;
};

// Lower-cased, stemmed word tokens without field labels and stop words, in text order.
std::vector<std::string_view> word_tokens(std::string_view text, std::vector<char>& lowered);

// The distinct features of a text (words and pairs of adjacent words), in no particular
// (but repeatable) order.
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
  std::vector<WeightedTerm> terms;  // distinct keys
  double norm_squared = 0;
};

// `df` returns the number of records holding a word; `documents` is the number of records.
template <typename DocumentFrequency>
WeightedText weigh_features(const std::vector<TermCount>& features, std::uint64_t documents,
                            DocumentFrequency&& df);

// The score of a record against a query, both weighed with the same statistics.
double similarity(const WeightedText& query, const WeightedText& record);

// The score of a pair as a namespace holding only that record would give it (the README's
// example table and the tests).
double single_record_score(std::string_view query, std::string_view record);

// Building block of weigh_features, exposed for the template below.
double term_weight(std::uint64_t key, std::uint32_t count, double idf);

template <typename DocumentFrequency>
WeightedText weigh_features(const std::vector<TermCount>& features, std::uint64_t documents,
                            DocumentFrequency&& df) {
  WeightedText out;
  out.terms.reserve(features.size());
  for (const TermCount& f : features) {
    double idf = family_of(f.key) == FeatureFamily::Word
                     ? inverse_document_frequency(documents, df(f.key))
                     : std::max(inverse_document_frequency(documents, df(f.first_word)),
                                inverse_document_frequency(documents, df(f.second_word)));
    double w = term_weight(f.key, f.count, idf);
    out.terms.push_back({f.key, w});
    out.norm_squared += w * w;
  }
  return out;
}

}  // namespace tavrin::memory_server
