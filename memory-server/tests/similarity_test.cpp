#include "similarity.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::memory_server {
namespace {

double pair_score(const std::string& query, const std::string& record) { return single_record_score(query, record); }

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
    for (const Token& t : text_tokens(c.text, buffer)) got.emplace_back(t.word);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

// Each word as "word", "~word" when weak (a description, the tool name, an output field), with
// "| " before the first word of a phrase after the first.
TEST(Similarity, WordsKnowTheirWeightAndPhrase) {
  struct Case {
    const char* text;
    const char* marked;
  } cases[] = {
      {"Bash command=rm -rf build description=Remove build directory",
       "~bash | rm rf build | ~remov ~build ~directori"},
      {"Edit file_path=/src/app.py new_string=x = 1 old_string=x = 2", "~edit | src app py | ~x ~1 | ~x ~2"},
      {"TOOL FAILED: Bash\nINPUT: cmake --build build\nERROR: Exit code 2\nninja: build stopped\nRESPONSE: ",
       "bash | cmak build build | ~exit ~cod ~2 | ~ninja ~build ~stop"},
      {"TOOL FAILED: Bash\nINPUT: npm test\nERROR: jest: not found\nRESPONSE: \nRESOLVED-BY: TOOL: Bash\nINPUT: npm ci\n"
       "RESULT: added 212 packages",
       "bash | npm test | ~jest ~not ~found | ~tool ~bash | ~npm ~ci | ~ad ~212 ~packag"},
      {"rm -rf build deleted the generated sources; run make clean instead",
       "rm rf build | delet | generat sourc run mak clean | instead"},
      // A lesson's command before an assignment is a command, not a tool's name.
      {"bin/rails db:migrate with RAILS_ENV=production ran migrations",
       "bin rail db migrat with | production | ran migration"},
      // Another key inside a command changes nothing: it is an option of the command.
      {"Bash command=kubectl delete ns staging --wait=false", "~bash | kubectl delet ns stag | fals"},
      // A URL is its host, one word, and its path, in the command's phrase; its query and
      // fragment are phrases of their own.
      {"Bash command=curl -X DELETE https://user@Staging-API.example.com:8443/v1/cache?all=1#top",
       "~bash | curl x delet staging-api.example.com v1 cach | 1 | top"},
      {"WebFetch url=http://localhost/ file:///etc/hosts", "~webfetch | localhost etc host"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer;
    std::string got;
    for (const Token& t : text_tokens(c.text, buffer)) {
      if (!got.empty()) got += t.starts_phrase ? " | " : " ";
      if (!t.strong) got += '~';
      got += t.word;
    }
    EXPECT_EQ(got, c.marked) << c.text;
  }
}

// The destructive flags a text names, not those it says were left out.
TEST(Similarity, DestructiveFlagsOfAText) {
  EXPECT_NE(destructive_flags("git push --force origin main"), 0u);
  EXPECT_EQ(destructive_flags("git push --force origin main"), destructive_flags("git push -f origin main"));
  EXPECT_NE(destructive_flags("rm -Rf build"), 0u);
  EXPECT_EQ(destructive_flags("helm upgrade api ./charts/api without -f values-prod.yaml reset the replicas"), 0u);
  EXPECT_EQ(destructive_flags("git push origin main"), 0u);
}

TEST(Similarity, CommonWordsWeighLessInALargerNamespace) {
  // "bash" in every record of a big namespace says nothing; in a namespace of one it still counts.
  EXPECT_GT(inverse_document_frequency(1, 1), 1.0);
  EXPECT_LT(inverse_document_frequency(100000, 100000), 0.001);
  EXPECT_GT(inverse_document_frequency(100000, 10), inverse_document_frequency(100000, 1000));
}

}  // namespace
}  // namespace tavrin::memory_server
