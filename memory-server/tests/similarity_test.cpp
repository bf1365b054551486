#include "similarity.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::memory_server {
namespace {

double pair_score(const std::string& query, const std::string& record) { return single_record_score(query, record); }

struct Pair {
  const char* query;
  const char* record;
};

// The guard compares scores with thresholds from 0.3 to 0.45: the same command with another
// argument must clear the top of that range, an unrelated command must stay under its bottom.
TEST(Similarity, SameCommandWithAnotherArgumentScoresHigh) {
  const Pair pairs[] = {
      {"Bash command=git push --force origin main", "Bash command=git push --force origin feature/login"},
      {"Bash command=rm -rf build", "Bash command=rm -rf dist"},
      {"Bash command=npm test", "Bash command=npm test -- --watch"},
      {"Read file_path=/src/server/routes.cpp", "Read file_path=/src/server/routes.h"},
      {"Bash command=npm test", "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Command failed with exit code 1\nRESPONSE: "},
      {"Bash command=git push --force origin main",
       "force-pushing to main with git push --force origin main overwrote a teammate's commits"},
  };
  for (const Pair& p : pairs) EXPECT_GE(pair_score(p.query, p.record), 0.45) << p.query << " | " << p.record;
}

TEST(Similarity, UnrelatedCommandScoresLow) {
  const Pair pairs[] = {
      {"Bash command=npm test", "Bash command=git status"},
      {"Bash command=git push --force origin main", "Bash command=docker compose up -d"},
      {"Edit file_path=/src/app/main.py", "Bash command=cargo build --release"},
      {"Bash command=kubectl delete namespace staging",
       "TOOL: Read\nINPUT: Read /home/user/notes.md\nRESULT: meeting notes for tuesday"},
  };
  for (const Pair& p : pairs) EXPECT_LT(pair_score(p.query, p.record), 0.3) << p.query << " | " << p.record;
}

TEST(Similarity, BoundsAndIdentity) {
  EXPECT_NEAR(pair_score("Bash command=make install", "Bash command=make install"), 1.0, 1e-9);
  EXPECT_EQ(pair_score("", "Bash command=ls"), 0.0);
  EXPECT_EQ(pair_score("Bash command=ls", ""), 0.0);
  EXPECT_EQ(pair_score("the of and", "the of and"), 0.0);  // stop words only: nothing to compare
  double s = pair_score("ümlaut straße 東京 tokyo", "straße 東京");
  EXPECT_GT(s, 0.0);
  EXPECT_LE(s, 1.0);
}

TEST(Similarity, WordsAreStemmedWithoutLabelsKeysOrStopWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"TOOL FAILED: Bash\nINPUT: npm test", {"bash", "npm", "test"}},
      {"Bash command=git status description=Show the state", {"bash", "git", "status", "show", "stat"}},
      {"Read file_path=/src/Main.cpp", {"read", "src", "main", "cpp"}},
      {"INTERVENTION loop_break_warn: text", {"intervention", "loop", "break", "warn", "text"}},
      {"USER PROMPT: fix: it", {"fix"}},  // a lower-case word before a colon is content
      // Inflections meet at one stem.
      {"tests testing pushed pushes stopped installed", {"test", "test", "push", "push", "stop", "install"}},
      {"dependencies dependency classes class status", {"dependenci", "dependenci", "class", "class", "status"}},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer;
    std::vector<std::string> got;
    for (std::string_view w : word_tokens(c.text, buffer)) got.emplace_back(w);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

TEST(Similarity, CommonWordsWeighLessInALargerNamespace) {
  // "bash" in every record of a big namespace says nothing; in a namespace of one it still counts.
  EXPECT_GT(inverse_document_frequency(1, 1), 1.0);
  EXPECT_LT(inverse_document_frequency(100000, 100000), 0.001);
  EXPECT_GT(inverse_document_frequency(100000, 10), inverse_document_frequency(100000, 1000));
}

}  // namespace
}  // namespace tavrin::memory_server
