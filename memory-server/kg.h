#pragma once
// Answers a question from a knowledge graph's facts: the facts whose subject or object occurs in
// the question, as text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace tavrin::memory_server {

enum class KgFormat { Plain, Triples };

inline constexpr std::string_view no_matching_facts = "No facts in KG matched the question's entities";

struct KgAnswer {
  std::string context;
  std::vector<Fact> facts_used;
};

// True when the entity's words occur in the question as consecutive words (ignoring case and
// punctuation, so "git_push" occurs in "run git push now").
bool entity_occurs(std::string_view question, std::string_view entity);

// `facts` newest first. The facts naming most of the question's entities come first; at most
// `top_k` of them are used.
KgAnswer answer_question(const std::vector<Fact>& facts, std::string_view question, std::size_t top_k,
                         KgFormat format);

}  // namespace tavrin::memory_server
