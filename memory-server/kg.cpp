#include "kg.h"

#include <algorithm>

#include "similarity.h"

namespace tavrin::memory_server {
namespace {

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (unsigned char c : text) {
    if (is_word_byte(c)) {
      current.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Number of words of the entity when it occurs in the question's words, else 0.
std::size_t occurrence(const std::vector<std::string>& question, std::string_view entity) {
  std::vector<std::string> e = words_of(entity);
  if (e.empty() || e.size() > question.size()) return 0;
  return std::search(question.begin(), question.end(), e.begin(), e.end()) != question.end() ? e.size() : 0;
}

std::string predicate_words(std::string_view predicate) {
  std::string out(predicate);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

bool entity_occurs(std::string_view question, std::string_view entity) {
  return occurrence(words_of(question), entity) > 0;
}

KgAnswer answer_question(const std::vector<Fact>& facts, std::string_view question, std::size_t top_k,
                         KgFormat format) {
  std::vector<std::string> q = words_of(question);
  struct Match {
    std::size_t ends;   // subject and/or object found
    std::size_t words;  // words of the question they cover
    std::size_t position;
  };
  std::vector<Match> matches;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    std::size_t s = occurrence(q, facts[i].subject), o = occurrence(q, facts[i].object);
    if (s || o) matches.push_back({std::size_t(s > 0) + std::size_t(o > 0), s + o, i});
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.ends != b.ends) return a.ends > b.ends;
    return a.words > b.words;
  });
  if (matches.size() > top_k) matches.resize(top_k);

  KgAnswer answer;
  if (matches.empty()) {
    answer.context = no_matching_facts;
    return answer;
  }
  for (const Match& m : matches) {
    const Fact& f = facts[m.position];
    if (!answer.context.empty()) answer.context += '\n';
    if (format == KgFormat::Triples)
      answer.context += "(" + f.subject + ", " + f.predicate + ", " + f.object + ")";
    else
      answer.context += f.subject + " " + predicate_words(f.predicate) + " " + f.object;
    answer.facts_used.push_back(f);
  }
  return answer;
}

}  // namespace tavrin::memory_server
