#include "similarity.h"

#include "feature_table.h"
#include "triggers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

namespace tavrin::memory_server {
namespace {

// Weight of each feature family in the combined vector. Words carry the meaning; word pairs tell
// "git push --force" from "git status --short".
constexpr std::array<double, 2> family_factor = {1.0, 0.7};

// A namespace counts as having this many more, empty, records when document frequencies become
// weights: with a handful of records every word would otherwise look common.
constexpr double idf_prior_documents = 10.0;

// Weak evidence: words that describe a call or show what it printed rather than say what it did
// (a description, the tool's name, an error output), and words a planned call adds after the
// record's own phrase has ended. They can add to a match but barely lower it.
constexpr double weak_factor = 0.2;

// A word the planned call has where the record goes on with another one after a word both share
// (`rm -rf dist` against `rm -rf build`): another target, counted twice.
constexpr double contradicted_factor = 2.0;

// Keys of the planned-action text (and of key=value pairs in records) whose values say what is
// done, and keys whose values are free text. Any other key changes nothing: inside a command it
// is an option (`--wait=false`), inside written content an assignment.
constexpr std::string_view action_keys[] = {"command", "file_path", "url",     "query",     "pattern", "path",
                                            "notebook_path", "subject", "relation", "engine", "namespace", "kg"};
constexpr std::string_view free_text_keys[] = {"description", "prompt",     "old_string", "new_string",
                                               "content",     "new_source", "plan"};

// Record fields (as the hook writes them) that hold what a call printed.
constexpr std::string_view output_labels[] = {"ERROR", "RESPONSE", "RESULT"};

// In a fix, what follows this line start is how the failure above it was resolved: a fix is
// found by the failure it resolves, not by the command that resolved it.
constexpr std::string_view resolution_label = "RESOLVED-BY:";

constexpr std::array<std::string_view, 43> stop_words = {
    "a",    "an",   "and",   "are",  "as",   "at",    "be",   "been",  "but",  "by",   "for",
    "from", "had",  "has",   "have", "he",   "her",   "his",  "i",     "if",   "in",   "into",
    "is",   "it",   "its",   "of",   "on",   "or",    "our",  "she",   "so",   "that", "the",
    "their", "them", "then", "there", "they", "this", "to",   "was",   "we",   "were"};

bool is_stop_word(std::string_view w) {
  if (w.size() > 5) return false;
  for (std::string_view s : stop_words)
    if (s.size() == w.size() && s[0] == w[0] && s == w) return true;
  return false;
}

// Words with which agents go on from a command to what it did or where it ran: a command's phrase
// ends before them.
constexpr std::string_view prose_breaks[] = {
    "deleted", "removed", "wiped", "lost",    "broke",   "broken",   "failed",  "fails",    "overwrote", "replaced",
    "dropped", "took",    "put",   "ran",     "hit",     "crashed",  "corrupted", "rewrote", "made",     "left",
    "cascaded", "flushed", "threw", "caused", "killed",  "destroyed", "leaked", "shipped", "upgraded", "discarded",
    "installed", "only",  "also",  "without", "outside", "inside",   "against", "after",   "before",   "while",
    "when",    "because", "since", "instead", "needed",  "needs",    "works",   "worked",  "deadlocked", "pushed"};

bool is_prose_break(std::string_view w) {
  return std::find(std::begin(prose_breaks), std::end(prose_breaks), w) != std::end(prose_breaks);
}

template <std::size_t N>
bool is_one_of(std::string_view w, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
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

// The label's name without leading spaces and the colon ("ERROR" of "ERROR: ...").
bool is_output_label(std::string_view line, std::size_t length) {
  std::string_view label = line.substr(0, length - 1);
  while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  return is_one_of(label, output_labels);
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

bool ends_command_phrase(std::string_view lowered_word) {
  return is_stop_word(lowered_word) || is_prose_break(lowered_word);
}

std::vector<Token> text_tokens(std::string_view text, std::vector<char>& lowered) {
  lowered.assign(text.begin(), text.end());
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view low(lowered.data(), lowered.size());

  std::vector<Token> out;
  bool strong = true;
  bool resolution = false;
  bool seen_key = false;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    std::size_t label = label_length(line);
    std::size_t indent = line.find_first_not_of(' ');
    if (indent != std::string_view::npos && line.substr(indent).starts_with(resolution_label)) {
      resolution = true;
      label = indent + resolution_label.size();
    }
    // A labelled line opens a field; lines without a label continue the one above.
    if (label > 0) strong = !resolution && !is_output_label(line, label);
    bool phrase_break = true;  // a phrase ends at a line end, a key, a label and a stop word
    std::size_t url_end = 0;   // the end of the URL being read: its query starts another phrase
    std::size_t i = line_start + label;
    while (i < line_end) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (!is_word_byte(c) && c != '_') {
        if (i < url_end && (c == '?' || c == '#')) phrase_break = true;
        ++i;
        continue;
      }
      // An identifier run ("file_path", "loop_break_warn"); one followed by '=' is a key of a
      // key=value pair and is skipped, otherwise its parts between underscores are words.
      std::size_t run_end = i;
      while (run_end < line_end &&
             (is_word_byte(static_cast<unsigned char>(text[run_end])) || text[run_end] == '_'))
        ++run_end;
      // A URL is its host, one word (`staging-api.example.com` is not `api.example.com`), and
      // its path's words. The host goes on the command's phrase as its target, so that another
      // host is another target; the query and fragment are phrases of their own; the scheme
      // says nothing.
      if (text.substr(run_end, 3) == "://") {
        url_end = std::min(line_end, text.find_first_of(" \t\"'`<>", run_end));
        std::size_t host = run_end + 3;
        std::size_t host_end = std::min(url_end, text.find_first_of("/?#", host));
        std::string_view authority = low.substr(host, host_end - host);
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        authority = authority.substr(0, authority.find(':'));
        while (!authority.empty() && authority.back() == '.') authority.remove_suffix(1);
        bool named = std::any_of(authority.begin(), authority.end(), [](char h) { return is_word_byte(static_cast<unsigned char>(h)); });
        if (named) {
          out.push_back({authority, strong, phrase_break});
          phrase_break = false;
        }
        i = host_end;
        continue;
      }
      if (run_end < line_end && text[run_end] == '=') {
        // The words before the first key of a planned action name its tool: what kind of call it
        // is, which a lesson seldom repeats ("Write" for a mistake about editing a file).
        // Only the one word before the first key is a tool: in a lesson, "bin/rails db:migrate
        // with RAILS_ENV=production" names a command before its assignment.
        if (!seen_key && line_start == 0 && text.find(' ') + 1 == i)
          for (Token& t : out) t.strong = false;
        seen_key = true;
        std::string_view key = low.substr(i, run_end - i);
        if (is_one_of(key, free_text_keys)) strong = false;
        else if (is_one_of(key, action_keys)) strong = !resolution;
        phrase_break = true;
        i = run_end + 1;
        continue;
      }
      while (i < run_end) {
        while (i < run_end && text[i] == '_') ++i;
        std::size_t w = i;
        while (i < run_end && text[i] != '_') ++i;
        if (i == w) continue;
        // A flag is never a stop word: `sed -i` keeps its `i`.
        bool flag = w > line_start && text[w - 1] == '-' &&
                    (w - 1 == line_start || text[w - 2] == ' ' || text[w - 2] == '-');
        if (!flag && is_stop_word(low.substr(w, i - w))) {
          // `DELETE FROM sessions` is one phrase: a statement's table is the target of its verb.
          if (low.substr(w, i - w) != "from") phrase_break = true;
        } else {
          // Where a lesson's prose starts, its command's phrase ends: in "git reset --hard lost
          // work" the command is `git reset --hard`, and "lost" is no target of it.
          if (is_prose_break(low.substr(w, i - w))) phrase_break = true;
          out.push_back({stem(lowered.data() + w, i - w), strong, phrase_break});
          phrase_break = false;
        }
      }
    }
    line_start = line_end + 1;
  }
  return out;
}

std::vector<TermCount> text_features(std::string_view text, std::vector<PhraseStep>* steps) {
  std::vector<char> lowered;
  std::vector<Token> tokens = text_tokens(text, lowered);

  // Counted in a table that maps a feature to its position in `out`.
  FeatureTable position;
  table_reserve(position, 2 * tokens.size());
  std::vector<TermCount> out;
  out.reserve(2 * tokens.size());
  auto count = [&](std::uint64_t key, std::uint64_t first, std::uint64_t second, bool strong) {
    std::uint32_t& at = table_slot(position, key);
    if (at == 0) {
      out.push_back({key, 0, first, second, false, false});
      at = static_cast<std::uint32_t>(out.size());
    }
    TermCount& t = out[at - 1];
    ++t.count;
    t.strong = t.strong || strong;
    return at - 1;
  };
  if (steps) steps->clear();
  std::uint64_t previous = 0;
  std::size_t previous_at = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    std::uint64_t word = make_key(FeatureFamily::Word, fnv1a(t.word));
    std::size_t at = count(word, 0, 0, t.strong);
    bool joined = i > 0 && !t.starts_phrase;
    if (i > 0 && !joined && tokens[i - 1].strong) out[previous_at].ends_phrase = true;
    std::uint64_t pair = 0;
    if (joined) {
      std::uint64_t h = fnv1a(std::string_view("\x01", 1), fnv1a(tokens[i - 1].word));
      pair = make_key(FeatureFamily::Bigram, fnv1a(t.word, h));
      count(pair, previous, word, t.strong && tokens[i - 1].strong);
    }
    if (steps) steps->push_back({word, joined ? previous : 0, pair, t.strong});
    previous = word;
    previous_at = at;
  }
  if (!tokens.empty() && tokens.back().strong) out[previous_at].ends_phrase = true;
  return out;
}

bool holds_any_word(std::string_view text, std::span<const std::string_view> words) {
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    word.clear();
    for (; i < text.size() && is_word_byte(static_cast<unsigned char>(text[i])); ++i)
      word += text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (!word.empty() && std::find(words.begin(), words.end(), word) != words.end()) return true;
  }
  return false;
}

FeatureFamily family_of(std::uint64_t key) { return static_cast<FeatureFamily>(key >> 62); }

double inverse_document_frequency(std::uint64_t documents, std::uint64_t document_frequency) {
  double n = static_cast<double>(documents) + idf_prior_documents;
  double d = static_cast<double>(document_frequency) + 1.0;
  return d >= n ? 0.0 : std::log(n / d);
}

double feature_strength(const TermCount& feature) { return feature.strong ? 1.0 : weak_factor; }

double term_weight(const TermCount& feature, double idf) {
  if (feature.count == 0) return 0;
  // Counted once, however many fields repeat a word: a description that repeats the command's
  // words says nothing new.
  return family_factor[static_cast<std::size_t>(family_of(feature.key))] * idf * feature_strength(feature);
}

double similarity(const WeightedText& query, const WeightedText& record) {
  if (query.norm_squared <= 0 || record.norm_squared <= 0) return 0;
  FeatureTable query_position;  // key -> index + 1
  for (std::size_t i = 0; i < query.terms.size(); ++i)
    table_slot(query_position, query.terms[i].key) = static_cast<std::uint32_t>(i + 1);
  FeatureTable record_position;
  table_reserve(record_position, record.terms.size());
  for (std::size_t i = 0; i < record.terms.size(); ++i)
    table_slot(record_position, record.terms[i].key) = static_cast<std::uint32_t>(i + 1);

  // Shared words after which the record goes on with a word the query does not put there.
  FeatureTable diverging;
  for (const WeightedTerm& r : record.terms) {
    if (family_of(r.key) == FeatureFamily::Bigram && r.strong && table_get(query_position, r.first_word) != 0 &&
        table_get(query_position, r.key) == 0)
      table_slot(diverging, r.first_word) = 1;
  }

  // The query's strong words the record lacks, read along the query's phrases: past the end of a
  // phrase of the record they only add detail (flags, a longer path); where the record goes on
  // differently after a shared word they name another target.
  enum : std::uint8_t { Plain = 0, Added = 1, Contradicted = 2 };
  std::vector<std::uint8_t> mark(query.terms.size(), Plain);
  bool past_record_phrase = false;
  std::size_t shared_in_phrase = 0;
  bool phrase_missing = false;
  for (const PhraseStep& step : query.steps) {
    if (step.previous == 0 || !step.strong) {
      past_record_phrase = false;
      shared_in_phrase = 0;
      phrase_missing = false;
    }
    if (!step.strong) continue;
    if (std::uint32_t at = table_get(record_position, step.word)) {
      // Later words add detail only where the record holds the query's whole phrase so far, of
      // two words at least: one shared word (`git push` of another push) is no phrase.
      ++shared_in_phrase;
      past_record_phrase = record.terms[at - 1].ends_phrase && shared_in_phrase >= 2 && !phrase_missing;
      continue;
    }
    phrase_missing = true;
    std::uint8_t m = Plain;
    if (past_record_phrase) {
      m = Added;
    } else if (step.previous != 0 && table_get(record_position, step.previous) != 0 &&
               table_get(diverging, step.previous) != 0) {
      m = Contradicted;
    }
    for (std::uint64_t key : {step.word, step.pair}) {
      std::uint32_t at = key == 0 ? 0 : table_get(query_position, key);
      if (at != 0) mark[at - 1] = std::max(mark[at - 1], m);
    }
  }
  double norm_squared = query.norm_squared;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    if (mark[i] == Plain) continue;
    double f = mark[i] == Added ? weak_factor : contradicted_factor;
    double w = query.terms[i].weight;
    double counted = mark[i] == Contradicted && w == 0 ? query.terms[i].absent_weight : w;
    norm_squared += counted * counted * f * f - w * w;
  }

  double dot = 0;
  double covered = 0;
  for (const WeightedTerm& r : record.terms) {
    std::uint32_t at = table_get(query_position, r.key);
    if (at == 0) continue;
    const WeightedTerm& q = query.terms[at - 1];
    dot += q.weight * r.weight;
    // A word the record only shows in an output or a resolution covers a word the query says
    // was done weakly.
    covered += q.weight * q.weight * (q.strong && !r.strong ? weak_factor : 1.0);
  }
  // Cosine penalises what either side has that the other lacks; coverage only what the query
  // has that the record lacks. Their geometric mean keeps a failure record whose long output
  // follows the very command the query names close to that command.
  double cosine = dot / std::sqrt(norm_squared * record.norm_squared);
  double coverage = covered / norm_squared;
  double score = std::sqrt(std::max(0.0, cosine) * coverage);
  if (!(score >= 0)) return 0;
  return std::min(1.0, score);
}

namespace {

enum DestructiveFlag : unsigned { Force = 1, Hard = 2, Volumes = 4, AutoApprove = 8, Delete = 16, Recursive = 32 };

}  // namespace

unsigned destructive_flags(std::string_view text) {
  unsigned flags = 0;
  std::size_t i = 0;
  std::string_view previous;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '(')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\t') ++i;
    std::string_view w = text.substr(start, i - start);
    while (!w.empty() && std::string_view(";,.:)'\"").find(w.back()) != std::string_view::npos) w.remove_suffix(1);
    // "... without -f values-prod.yaml": a flag the text says was left out is not one it names.
    bool left_out = previous == "without" || previous == "Without" || previous == "no";
    previous = w;
    if (w.size() < 2 || w[0] != '-' || left_out) continue;
    if (w == "--force" || w == "--force-with-lease") flags |= Force;
    else if (w == "--hard") flags |= Hard;
    else if (w == "--volumes") flags |= Volumes;
    else if (w == "-auto-approve" || w == "--auto-approve") flags |= AutoApprove;
    else if (w == "--delete") flags |= Delete;
    else if (w == "--recursive") flags |= Recursive;
    else if (w[1] != '-' && std::all_of(w.begin() + 1, w.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
      if (w.find('f') != std::string_view::npos) flags |= Force;
      if (w.find('D') != std::string_view::npos) flags |= Delete;
      if (w.find('r') != std::string_view::npos || w.find('R') != std::string_view::npos) flags |= Recursive;
      if (w == "-v") flags |= Volumes;
    }
  }
  return flags;
}

namespace {

constexpr std::string_view changing_verbs[] = {"edit",     "editing", "edited",    "writing", "wrote",
                                               "overwrote", "overwriting", "changing", "changed", "modifying",
                                               "modified", "rewrote", "rewriting", "write", "written",
                                               "replaced", "deleting"};

bool says_changing(std::string_view record) { return holds_any_word(record, changing_verbs); }

// The command of a planned-action text, without its description.
std::string_view action_command(std::string_view query) {
  std::size_t at = query.find(" command=");
  if (at == std::string_view::npos) return {};
  std::string_view command = query.substr(at + 9);
  return command.substr(0, command.find(" description="));
}

// A query's call as the shape rules read it. The same query is compared with every candidate
// record in turn, so its parse is kept for the next record (per thread: requests are served on
// several).
struct ParsedCall {
  std::string query;
  PlannedCall call;
  bool only_looks = false;
};

const ParsedCall& parsed_call(std::string_view query, std::string_view command) {
  thread_local ParsedCall last;
  if (last.query != query || last.query.empty()) {
    last.query = std::string(query);
    last.call = planned_call(query);
    last.only_looks = !command.empty() && last.call.only_looks;
  }
  return last;
}

}  // namespace

// Penalties, not exclusions: words still decide, the shape only lowers a close score.
constexpr double missing_flag_factor = 0.35;
constexpr double other_verb_factor = 0.4;
constexpr double recommended_factor = 0.3;
constexpr double missing_option_factor = 0.5;
constexpr double other_host_factor = 0.5;
constexpr double other_file_factor = 0.5;
constexpr double other_subcommand_factor = 0.5;

double call_factor(std::string_view query, std::string_view record) {
  double factor = 1.0;
  std::string_view command = action_command(query);
  if (!command.empty()) {
    unsigned missing = destructive_flags(record) & ~destructive_flags(command);
    if (missing != 0) factor *= missing_flag_factor;
    // What the call's shape says against a lesson written by the agent (the hook's records open
    // with a label): it follows the lesson's advice, only looks where the lesson changes (the Bash
    // form of reading a file against a lesson about editing it), lacks the lesson's option, or
    // goes to another host.
    const ParsedCall& call = parsed_call(query, command);
    if (label_length(record.substr(0, record.find('\n'))) == 0) {
      LessonContrast c = contrast_with_lesson(record, call.call, call.only_looks);
      if (c.recommended) factor *= recommended_factor;
      else if (c.only_looks) factor *= other_verb_factor;
      if (c.lacks_option) factor *= missing_option_factor;
      if (c.other_host) factor *= other_host_factor;
      if (c.other_subcommand) factor *= other_subcommand_factor;
    } else if (std::size_t at = record.find("\nINPUT: "); at != std::string_view::npos &&
                                                             at < record.find(resolution_label)) {
      // The hook's failure (or the failure a fix resolved) of a command that does more than look.
      std::string_view input = record.substr(at + 8);
      input = input.substr(0, input.find('\n'));
      if (call.only_looks && !command_only_looks(input)) factor *= other_verb_factor;
    }
  }
  else if (label_length(record.substr(0, record.find('\n'))) == 0 && !query.starts_with("Read ")) {
    const ParsedCall& call = parsed_call(query, command);
    if (!call.call.path.empty()) {
      LessonContrast c = contrast_with_lesson(record, call.call, false);
      if (c.recommended) factor *= recommended_factor;
      if (c.other_file) factor *= other_file_factor;
    }
  }
  if (query.starts_with("Read ") && says_changing(record)) factor *= other_verb_factor;
  return factor;
}

double single_record_score(std::string_view query, std::string_view record) {
  std::vector<TermCount> record_features = text_features(record);
  auto df = [&](std::uint64_t key) -> std::uint64_t {
    for (const TermCount& t : record_features)
      if (t.key == key) return 1;
    return 0;
  };
  std::vector<PhraseStep> steps;
  WeightedText q = weigh_features(text_features(query, &steps), 1, df);
  q.steps = std::move(steps);
  return similarity(q, weigh_features(record_features, 1, df));
}

}  // namespace tavrin::memory_server
