#pragma once
// Text similarity used to rank records: a score in [0, 1], larger is closer. The measure and its
// constants are described in memory-server/README.md ("Similarity"); keep the two in step.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavrin::memory_server {

// A byte of a word: an ASCII letter or digit, or any byte of a character beyond ASCII.
inline bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

enum class FeatureFamily : std::uint8_t { Word = 0, Bigram = 1 };

// One distinct feature of a text and how often it occurs. The family sits in the key's top bits.
// A word pair also names its two words: it is weighed by the more common of them, since counting
// records per pair would cost a table entry for nearly every pair ever written.
struct TermCount {
  std::uint64_t key = 0;
  std::uint32_t count = 0;
  std::uint64_t first_word = 0;  // word pairs only
  std::uint64_t second_word = 0;
  bool strong = false;       // at least once in what the text says was done, not in a description or an output
  bool ends_phrase = false;  // words: a strong occurrence is the last word of its phrase
};

// One word of a text, in text order.
struct Token {
  std::string_view word;  // lower-cased and stemmed
  bool strong = true;
  bool starts_phrase = false;
};

// Whether a lower-cased word ends the command a lesson opens with: a stop word, or a word with
// which agents go on from a command to what it did ("deleted", "lost", "outside", ...).
bool ends_command_phrase(std::string_view lowered_word);

// The word tokens of a text without field labels, keys of key=value pairs and stop words.
std::vector<Token> text_tokens(std::string_view text, std::vector<char>& lowered);

// A query's words in order, as the phrase rules of the score read them.
struct PhraseStep {
  std::uint64_t word = 0;
  std::uint64_t previous = 0;  // the previous word of the same phrase, 0 at a phrase start
  std::uint64_t pair = 0;      // the pair of the two, 0 at a phrase start
  bool strong = false;
};

// The distinct features of a text (words and pairs of adjacent words of one phrase), in no
// particular (but repeatable) order; with `steps`, also its words in order.
std::vector<TermCount> text_features(std::string_view text, std::vector<PhraseStep>* steps = nullptr);

FeatureFamily family_of(std::uint64_t key);

// Whether a text holds one of `words` (lower-case) as a whole word, without letter case.
bool holds_any_word(std::string_view text, std::span<const std::string_view> words);

// Inverse document frequency with a prior of a few empty documents, so that a namespace holding a
// handful of records does not call every shared word common.
double inverse_document_frequency(std::uint64_t documents, std::uint64_t document_frequency);

// A text's features with their weights, ready to be compared with many records.
struct WeightedTerm {
  std::uint64_t key = 0;
  double weight = 0;
  std::uint64_t first_word = 0;  // word pairs only
  bool strong = false;
  bool ends_phrase = false;
  // A query word that no record holds weighs nothing, except where it names another target than
  // the record's: then it weighs what its rarity says.
  double absent_weight = 0;
};
struct WeightedText {
  std::vector<WeightedTerm> terms;  // distinct keys
  double norm_squared = 0;
  std::vector<PhraseStep> steps;  // queries only
};

// `df` returns the number of records holding a word; `documents` is the number of records.
template <typename DocumentFrequency>
WeightedText weigh_features(const std::vector<TermCount>& features, std::uint64_t documents,
                            DocumentFrequency&& df);

// The score of a record against a query, both weighed with the same statistics.
double similarity(const WeightedText& query, const WeightedText& record);

// What the call's shape says beyond its words, as a factor of the score: a destructive flag the
// record names and the call lacks (`docker compose down` against a lesson about `down -v`), or a
// call that reads a file against a record about changing it.
double call_factor(std::string_view query, std::string_view record);

// The destructive flags a text names as whole shell words (`--force`, `-rf`, `--hard`, `-v`, ...),
// as bits; 0 when none.
unsigned destructive_flags(std::string_view text);

// The score of a pair as a namespace holding only that record would give it (the tests).
double single_record_score(std::string_view query, std::string_view record);

// The factor of a feature's weight for where it stands: 1, or less for words that only describe
// a call or show its output.
double feature_strength(const TermCount& feature);

// Building block of weigh_features, exposed for the template below.
double term_weight(const TermCount& feature, double idf);

template <typename DocumentFrequency>
WeightedText weigh_features(const std::vector<TermCount>& features, std::uint64_t documents,
                            DocumentFrequency&& df) {
  WeightedText out;
  out.terms.reserve(features.size());
  for (const TermCount& f : features) {
    double idf = family_of(f.key) == FeatureFamily::Word
                     ? inverse_document_frequency(documents, df(f.key))
                     : std::min(inverse_document_frequency(documents, df(f.first_word)),
                                inverse_document_frequency(documents, df(f.second_word)));
    bool unknown = family_of(f.key) == FeatureFamily::Word ? df(f.key) == 0
                                                            : df(f.first_word) == 0 || df(f.second_word) == 0;
    double w = term_weight(f, idf);
    double absent = 0;
    if (unknown) {
      absent = w;
      w = 0;
    }
    out.terms.push_back({f.key, w, f.first_word, f.strong, f.ends_phrase, absent});
    out.norm_squared += w * w;
  }
  return out;
}

}  // namespace tavrin::memory_server
