// The similarity against its evaluation set (similarity_eval_cases.h), scored through the store as
// the hook's requests are answered: every pair the guard must find reaches 0.45, no near miss does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include "similarity_eval_cases.h"
#include "similarity_held_out_2_cases.h"
#include "similarity_held_out_3_cases.h"
#include "similarity_held_out_4_cases.h"
#include "similarity_held_out_cases.h"
#include "similarity_tuning_2_cases.h"
#include "similarity_tuning_3_cases.h"
#include "store.h"
#include "test_database.h"

namespace tavrin::memory_server {
namespace {

const char* use_name(eval::Use use) {
  switch (use) {
    case eval::Use::Mistake: return "mistake recall";
    case eval::Use::LoopBreak: return "loop-break";
    case eval::Use::Solution: return "solution recall";
  }
  return "";
}

class SimilarityEval : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-sim-eval-" + std::to_string(::getpid()) + "-" + test_file_name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_, "eval.db");
    if (!db_->unavailable().empty()) GTEST_SKIP() << db_->unavailable();
    auto opened = open_store(db_->location());
    ASSERT_TRUE(opened.ok()) << opened.error;
    store_ = std::move(opened.value);
  }
  void TearDown() override {
    store_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::int64_t now_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::filesystem::path dir_;
  std::unique_ptr<TestDatabase> db_;
  StoreHandle store_;
};
INSTANTIATE_TEST_SUITE_P(Backends, SimilarityEval, ::testing::ValuesIn(all_backends), backend_name);

TEST_P(SimilarityEval, MustMatchPairsReachTheThresholdAndNearMissesStayUnder) {
  for (std::size_t i = 0; i < std::size(eval::cases); ++i) {
    const eval::Case& c = eval::cases[i];
    double score = eval::score_in_namespace(*store_, "eval-" + std::to_string(i), c, now_);
    ASSERT_GE(score, 0.0) << "the store failed";
    if (c.match) {
      EXPECT_GE(score, 0.45) << use_name(c.use) << " must find\n  " << c.query << "\n  " << c.record;
    } else {
      EXPECT_LT(score, 0.45) << use_name(c.use) << " must not find\n  " << c.query << "\n  " << c.record;
    }
  }
}

// The first held-out part is measured, not asserted (bench/README.md has its figures); what holds
// on it for certain is structural: a record whose trigger names the call is found at 1.0, and one whose
// triggers name other calls never reaches a denial.
TEST_P(SimilarityEval, HeldOutRecordsWithTriggersAreFoundExactlyForTheCallsTheyName) {
  std::size_t with_triggers = 0;
  for (std::size_t i = 0; i < std::size(eval::held_out); ++i) {
    const eval::Case& c = eval::held_out[i];
    if (!c.applies_to) continue;
    ++with_triggers;
    double score = eval::score_in_namespace(*store_, "held-" + std::to_string(i), c, now_);
    if (c.match) {
      EXPECT_EQ(score, 1.0) << c.query << "\n  " << c.applies_to;
    } else {
      EXPECT_LT(score, 0.3) << c.query << "\n  " << c.applies_to;
    }
  }
  EXPECT_GT(with_triggers, 0u);
}

// Among five copies of the background most queries share a word with more records than are
// scored exactly: the word index's pre-ranking must still hand the record to the score.
TEST_P(SimilarityEval, WordIndexCandidatesStillHoldTheRecordInALargerNamespace) {
  for (std::size_t i = 0; i < std::size(eval::cases); ++i) {
    const eval::Case& c = eval::cases[i];
    if (!c.match) continue;
    double score = eval::score_in_namespace(*store_, "eval-" + std::to_string(i), c, now_, 5);
    EXPECT_GT(score, 0.0) << use_name(c.use) << " lost the record among the candidates\n  " << c.query;
  }
}

// The same answers on both backends: every pair of every part scores the same, to the last bit,
// through a SQLite store and through a PostgreSQL one. One test per part, so that they run at once.
struct EvalPart {
  const char* name;
  std::span<const eval::Case> cases;
};
const EvalPart eval_parts[] = {{"Tuning", eval::cases},        {"HeldOut1", eval::held_out},
                               {"HeldOut2", eval::held_out_2}, {"HeldOut3", eval::held_out_3},
                               {"HeldOut4", eval::held_out_4}, {"Tuning2", eval::tuning_2},
                               {"Tuning3", eval::tuning_3}};

void PrintTo(const EvalPart& part, std::ostream* os) { *os << part.name; }

class SimilarityEvalBackends : public ::testing::TestWithParam<EvalPart> {};

TEST_P(SimilarityEvalBackends, EveryPairScoresTheSameOnBothBackends) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tavrin-sim-both-" + std::to_string(::getpid()) + "-" + GetParam().name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    TestDatabase sqlite_db(Backend::Sqlite, dir, "eval.db"), postgres_db(Backend::Postgres, dir);
    if (!postgres_db.unavailable().empty()) GTEST_SKIP() << postgres_db.unavailable();
    auto sqlite = open_store(sqlite_db.location());
    auto postgres = open_store(postgres_db.location());
    ASSERT_TRUE(sqlite.ok()) << sqlite.error;
    ASSERT_TRUE(postgres.ok()) << postgres.error;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::span<const eval::Case> part = GetParam().cases;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const std::string ns = "pair-" + std::to_string(i);
      double on_sqlite = eval::score_in_namespace(*sqlite.value, ns, part[i], now, 2);
      double on_postgres = eval::score_in_namespace(*postgres.value, ns, part[i], now, 2);
      ASSERT_GE(on_sqlite, 0.0);
      EXPECT_EQ(on_sqlite, on_postgres) << part[i].query << "\n  " << part[i].record;
    }
    EXPECT_GT(part.size(), 40u);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Parts, SimilarityEvalBackends, ::testing::ValuesIn(eval_parts),
                         [](const ::testing::TestParamInfo<EvalPart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::memory_server
