#pragma once
// What the recall layers hand back to the pre-action pipeline.
#include <string>

namespace tavrin {

// One recalled mistake: the similarity the service reported (1.0 for a knowledge-graph answer)
// and the text.
struct RecallHit {
  double score = 0;
  std::string text;
};

// One recalled solution.
struct SolutionEntry {
  std::string kind;
  double score = 0;
  std::string text;
};

}  // namespace tavrin
