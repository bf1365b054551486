#include "similarity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tavrin::memory_server {
namespace {

// Weight of each feature family in the combined vector. Words carry the meaning; word pairs tell
// "git push" from "git status"; trigrams catch inflections and paths ("test"/"tests", "foo.cpp"/
// "foo.h") but are many per word, so each counts for little.
constexpr std::array<double, 3> family_factor = {1.0, 0.7, 0.35};

// A namespace counts as having this many more, empty, records when document frequencies become
// weights: with a handful of records every word would otherwise look common.
constexpr double idf_prior_documents = 10.0;

// Longer tokens (hashes, base64) add no more trigrams than this many bytes give.
constexpr std::size_t trigram_token_cap = 32;

constexpr std::array<std::string_view, 43> stop_words = {
    "a",    "an",   "and",   "are",  "as",   "at",    "be",   "been",  "but",  "by",   "for",
    "from", "had",  "has",   "have", "he",   "her",   "his",  "i",     "if",   "in",   "into",
    "is",   "it",   "its",   "of",   "on",   "or",    "our",  "she",   "so",   "that", "the",
    "their", "them", "then", "there", "they", "this", "to",   "was",   "we",   "were"};

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool is_stop_word(std::string_view w) {
  return std::find(stop_words.begin(), stop_words.end(), w) != stop_words.end();
}

// A line that opens with an upper-case label such as "TOOL FAILED:" or "RESULT:" (the record
// layouts the hook writes): the label names a field, it is not content.
std::size_t label_length(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t start = i;
  while (i < line.size() && i - start <= 24) {
    char c = line[i];
    if (c == ':') return i > start ? i + 1 : 0;
    if (!((c >= 'A' && c <= 'Z') || c == ' ' || c == '_')) return 0;
    ++i;
  }
  return 0;
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t make_key(FeatureFamily family, std::uint64_t hash) {
  return (hash >> 2) | (static_cast<std::uint64_t>(family) << 62);
}

}  // namespace

std::vector<std::string_view> word_tokens(std::string_view text, std::vector<char>& lowered) {
  lowered.assign(text.begin(), text.end());
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view low(lowered.data(), lowered.size());

  std::vector<std::string_view> out;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::size_t i = line_start + label_length(text.substr(line_start, line_end - line_start));
    while (i < line_end) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (!is_word_byte(c) && c != '_') {
        ++i;
        continue;
      }
      // An identifier run ("file_path", "loop_break_warn"); one followed by '=' is a key of a
      // key=value pair and is skipped, otherwise its parts between underscores are words.
      std::size_t run_end = i;
      while (run_end < line_end &&
             (is_word_byte(static_cast<unsigned char>(text[run_end])) || text[run_end] == '_'))
        ++run_end;
      if (run_end < line_end && text[run_end] == '=') {
        i = run_end + 1;
        continue;
      }
      while (i < run_end) {
        while (i < run_end && text[i] == '_') ++i;
        std::size_t w = i;
        while (i < run_end && text[i] != '_') ++i;
        if (i > w) {
          std::string_view word = low.substr(w, i - w);
          if (!is_stop_word(word)) out.push_back(word);
        }
      }
    }
    line_start = line_end + 1;
  }
  return out;
}

std::vector<TermCount> text_features(std::string_view text) {
  std::vector<char> lowered;
  std::vector<std::string_view> words = word_tokens(text, lowered);

  std::vector<std::uint64_t> keys;
  keys.reserve(words.size() * 8);
  std::string padded;
  for (std::size_t i = 0; i < words.size(); ++i) {
    keys.push_back(make_key(FeatureFamily::Word, fnv1a(words[i])));
    if (i + 1 < words.size()) {
      std::uint64_t h = fnv1a(words[i]);
      h = fnv1a(std::string_view("\x01", 1), h);
      keys.push_back(make_key(FeatureFamily::Bigram, fnv1a(words[i + 1], h)));
    }
    std::string_view w = words[i].substr(0, trigram_token_cap);
    padded.assign(1, ' ');
    padded.append(w);
    padded.push_back(' ');
    for (std::size_t j = 0; j + 3 <= padded.size(); ++j)
      keys.push_back(make_key(FeatureFamily::Trigram, fnv1a(std::string_view(padded).substr(j, 3))));
  }

  std::sort(keys.begin(), keys.end());
  std::vector<TermCount> out;
  for (std::uint64_t k : keys) {
    if (!out.empty() && out.back().key == k)
      ++out.back().count;
    else
      out.push_back({k, 1});
  }
  return out;
}

FeatureFamily family_of(std::uint64_t key) { return static_cast<FeatureFamily>(key >> 62); }

double inverse_document_frequency(std::uint64_t documents, std::uint64_t document_frequency) {
  double n = static_cast<double>(documents) + idf_prior_documents;
  double d = static_cast<double>(document_frequency) + 1.0;
  return d >= n ? 0.0 : std::log(n / d);
}

double term_weight(std::uint64_t key, std::uint32_t count, double idf) {
  if (count == 0) return 0;
  return family_factor[static_cast<std::size_t>(family_of(key))] *
         (1.0 + std::log(static_cast<double>(count))) * idf;
}

double similarity(const WeightedText& query, const WeightedText& record) {
  if (query.norm_squared <= 0 || record.norm_squared <= 0) return 0;
  double dot = 0;
  double covered = 0;
  auto q = query.terms.begin();
  auto r = record.terms.begin();
  while (q != query.terms.end() && r != record.terms.end()) {
    if (q->key < r->key) {
      ++q;
    } else if (r->key < q->key) {
      ++r;
    } else {
      dot += q->weight * r->weight;
      covered += q->weight * q->weight;
      ++q;
      ++r;
    }
  }
  // Cosine penalises what either side has that the other lacks; coverage only what the query
  // has that the record lacks. Their geometric mean keeps a failure record whose long output
  // follows the very command the query names close to that command.
  double cosine = dot / std::sqrt(query.norm_squared * record.norm_squared);
  double coverage = covered / query.norm_squared;
  double score = std::sqrt(std::max(0.0, cosine) * coverage);
  if (!(score >= 0)) return 0;
  return std::min(1.0, score);
}

}  // namespace tavrin::memory_server
