#include "similarity.h"

#include "feature_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tavrin::memory_server {
namespace {

// Weight of each feature family in the combined vector. Words carry the meaning; word pairs tell
// "git push --force" from "git status --short".
constexpr std::array<double, 2> family_factor = {1.0, 0.7};

// A namespace counts as having this many more, empty, records when document frequencies become
// weights: with a handful of records every word would otherwise look common.
constexpr double idf_prior_documents = 10.0;

constexpr std::array<std::string_view, 43> stop_words = {
    "a",    "an",   "and",   "are",  "as",   "at",    "be",   "been",  "but",  "by",   "for",
    "from", "had",  "has",   "have", "he",   "her",   "his",  "i",     "if",   "in",   "into",
    "is",   "it",   "its",   "of",   "on",   "or",    "our",  "she",   "so",   "that", "the",
    "their", "them", "then", "there", "they", "this", "to",   "was",   "we",   "were"};

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool is_stop_word(std::string_view w) {
  if (w.size() > 5) return false;
  for (std::string_view s : stop_words)
    if (s.size() == w.size() && s[0] == w[0] && s == w) return true;
  return false;
}

bool is_lower_ascii_word(std::string_view w) {
  for (char c : w)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool ends_with(std::string_view w, std::string_view suffix) {
  if (w.size() < suffix.size()) return false;
  for (std::size_t i = 1; i <= suffix.size(); ++i)  // a loop: a memcmp call costs more here
    if (w[w.size() - i] != suffix[suffix.size() - i]) return false;
  return true;
}

// A light suffix stemmer, so that "test", "tests" and "testing", or "push" and "pushed", are one
// word. Every rule shortens the word or turns a final 'y' into 'i' in place.
std::string_view stem(char* word, std::size_t n) {
  std::string_view w(word, n);
  if (n < 4 || !is_lower_ascii_word(w)) return w;
  if (ends_with(w, "sses") || ends_with(w, "ies")) {
    w.remove_suffix(2);
  } else if (w.back() == 's' && !ends_with(w, "ss") && !ends_with(w, "us") && !ends_with(w, "is")) {
    w.remove_suffix(1);
  }
  bool cut = false;
  if (ends_with(w, "ing") && w.size() >= 6) {
    w.remove_suffix(3);
    cut = true;
  } else if (ends_with(w, "ed") && w.size() >= 5) {
    w.remove_suffix(2);
    cut = true;
  }
  // "stopped" -> "stopp" -> "stop"; "installed" keeps its "ll".
  if (cut && w.size() >= 3 && w[w.size() - 1] == w[w.size() - 2] &&
      std::string_view("aeioulsz").find(w.back()) == std::string_view::npos)
    w.remove_suffix(1);
  if (w.size() >= 4 && w.back() == 'e') w.remove_suffix(1);
  if (w.size() >= 4 && w.back() == 'y') word[w.size() - 1] = 'i';
  return w;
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
  std::uint64_t key = (hash >> 2) | (static_cast<std::uint64_t>(family) << 62);
  return key == 0 ? 1 : key;  // 0 marks an empty slot of a FeatureTable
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
        if (i > w && !is_stop_word(low.substr(w, i - w))) out.push_back(stem(lowered.data() + w, i - w));
      }
    }
    line_start = line_end + 1;
  }
  return out;
}

std::vector<TermCount> text_features(std::string_view text) {
  std::vector<char> lowered;
  std::vector<std::string_view> words = word_tokens(text, lowered);

  // Counted in a table that maps a feature to its position in `out`.
  FeatureTable position;
  table_reserve(position, 2 * words.size());
  std::vector<TermCount> out;
  out.reserve(2 * words.size());
  auto count = [&](std::uint64_t key, std::uint64_t first, std::uint64_t second) {
    std::uint32_t& at = table_slot(position, key);
    if (at == 0) {
      out.push_back({key, 0, first, second});
      at = static_cast<std::uint32_t>(out.size());
    }
    ++out[at - 1].count;
  };
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint64_t word_hash = fnv1a(words[i]);
    std::uint64_t word = make_key(FeatureFamily::Word, word_hash);
    count(word, 0, 0);
    if (i > 0) {
      std::uint64_t h = fnv1a(std::string_view("\x01", 1), fnv1a(words[i - 1]));
      count(make_key(FeatureFamily::Bigram, fnv1a(words[i], h)), previous, word);
    }
    previous = word;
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
  FeatureTable position;  // query key -> index + 1
  for (std::size_t i = 0; i < query.terms.size(); ++i)
    table_slot(position, query.terms[i].key) = static_cast<std::uint32_t>(i + 1);
  double dot = 0;
  double covered = 0;
  for (const WeightedTerm& r : record.terms) {
    std::uint32_t at = table_get(position, r.key);
    if (at == 0) continue;
    const WeightedTerm& q = query.terms[at - 1];
    dot += q.weight * r.weight;
    covered += q.weight * q.weight;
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

double single_record_score(std::string_view query, std::string_view record) {
  std::vector<TermCount> record_features = text_features(record);
  auto df = [&](std::uint64_t key) -> std::uint64_t {
    for (const TermCount& t : record_features)
      if (t.key == key) return 1;
    return 0;
  };
  return similarity(weigh_features(text_features(query), 1, df), weigh_features(record_features, 1, df));
}

}  // namespace tavrin::memory_server
