// The store under several threads at once, and the bound on what one query may cost.
#include "store.h"

#include "test_database.h"

#include "runtime/query_words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::memory_server {
namespace {

using Clock = std::chrono::steady_clock;
class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-store-" + std::to_string(::getpid()) + "-" + test_file_name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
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

  void write(const std::string& ns, const std::string& id, const std::string& text) {
    auto written = write_records(*store_, ns, {NewRecord{id, "note", text, "[]", "{}", t0, std::nullopt, ""}}, t0);
    ASSERT_TRUE(written.ok()) << written.error;
  }

  // A namespace whose every record matches a query and takes long to score: the slow query that
  // other callers must not wait for.
  void fill_slow_namespace(const std::string& ns) {
    std::string text;
    for (int w = 0; text.size() < 40'000; ++w) text += "deploy pipeline step" + std::to_string(w % 997) + " ";
    std::vector<NewRecord> records;
    for (int i = 0; i < 400; ++i) records.push_back({"r" + std::to_string(i), "note", text, "[]", "{}", t0 + i, std::nullopt, ""});
    ASSERT_TRUE(write_records(*store_, ns, records, t0).ok());
  }

  std::chrono::duration<double> slow_query(const std::string& ns) {
    auto start = Clock::now();
    auto ranked = ranked_records(*store_, {ns}, "deploy pipeline", {}, 400, t0);
    EXPECT_TRUE(ranked.ok()) << ranked.error;
    EXPECT_FALSE(ranked.value.empty());
    return Clock::now() - start;
  }

  std::filesystem::path dir_;
  std::unique_ptr<TestDatabase> db_;
  StoreHandle store_;
};
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(all_backends), backend_name);

// A query's words past its 256th distinct one are not read: a pasted log of megabytes costs what
// its head costs.
TEST_P(StoreTest, AQueryCountsOnlyItsFirstDistinctWords) {
  write("ns", "late", "zebraword unicornword");
  write("ns", "early", "alphaword");
  std::string head;
  for (std::size_t i = 0; i + 1 < max_query_words; ++i) head += "filler" + std::to_string(i) + " filler0 ";
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const StoredRecord& r : ranked_records(*store_, {"ns"}, query, {}, 10, t0).value) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(head + "alphaword zebraword"), std::vector<std::string>{"early"});
  EXPECT_EQ(ids(head + "zebraword"), std::vector<std::string>{"late"});  // the 256th word still counts
}

// While one caller's query runs in its namespace, another namespace's writes and reads go on:
// they wait neither for the query nor for each other.
TEST_P(StoreTest, AQueryHoldsUpNoOtherNamespace) {
  fill_slow_namespace("big");
  write("other", "o0", "unrelated words");
  const auto alone = slow_query("big");

  std::atomic<bool> querying{false};
  auto query = std::async(std::launch::async, [&] {
    querying = true;
    return slow_query("big");
  });
  while (!querying) std::this_thread::yield();
  std::this_thread::sleep_for(alone / 10);  // well inside the query
  auto start = Clock::now();
  write("other", "o1", "written while the query ran");
  const auto write_took = Clock::now() - start;
  start = Clock::now();
  auto read = timeline(*store_, "other", 10, t0);
  const auto read_took = Clock::now() - start;
  const auto query_took = query.get();

  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.size(), 2u);
  // Generous: waiting behind the query would take most of its time.
  EXPECT_LT(write_took, query_took / 3) << "query " << query_took.count() << " s";
  EXPECT_LT(read_took, query_took / 3) << "query " << query_took.count() << " s";
}

// A write to the query's own namespace waits for it, then lands in the index.
TEST_P(StoreTest, AWriteToTheQueriedNamespaceIsIndexedAfterTheQuery) {
  fill_slow_namespace("big");
  auto query = std::async(std::launch::async, [&] { return slow_query("big"); });
  write("big", "new", "freshword");
  query.get();
  auto ranked = ranked_records(*store_, {"big"}, "freshword", {}, 5, t0);
  ASSERT_TRUE(ranked.ok());
  ASSERT_EQ(ranked.value.size(), 1u);
  EXPECT_EQ(ranked.value[0].id, "new");
  // Forgetting the namespace empties its index as well.
  ASSERT_TRUE(forget_namespace(*store_, "big").ok());
  EXPECT_TRUE(ranked_records(*store_, {"big"}, "freshword deploy", {}, 5, t0).value.empty());
}

// A second store on the same SQLite file is refused while the first holds it, as a second server
// is: its word index would not follow the first one's writes. A second store on the same
// PostgreSQL database is welcome, and each finds what the other writes at once.
TEST_P(StoreTest, ASecondStoreIsRefusedOnSqliteAndSharesPostgres) {
  auto second = open_store(db_->location());
  if (GetParam() == Backend::Sqlite) {
    EXPECT_FALSE(second.ok());
    return;
  }
  ASSERT_TRUE(second.ok()) << second.error;
  write("ns", "one", "zebraword written through the first");
  auto found = ranked_records(*second.value, {"ns"}, "zebraword", {}, 5, t0);
  ASSERT_TRUE(found.ok()) << found.error;
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0].id, "one");
  ASSERT_TRUE(forget_record(*second.value, "ns", "one").ok());
  EXPECT_TRUE(ranked_records(*store_, {"ns"}, "zebraword", {}, 5, t0).value.empty());
  EXPECT_EQ(namespace_stats(*store_, "ns", t0).value.record_count, 0);
}

// A namespace's word counts follow every write, replacement and forgetting, however many of the
// changes have been gathered into the counts and however many still wait: the scores of its
// records are those of a new database holding only what is left, to the last bit.
TEST_P(StoreTest, WordCountsFollowEveryChangeGatheredOrNot) {
  const char* words[] = {"deploy", "pipeline", "migrate", "schema", "rollback", "cache", "docker", "volume"};
  std::map<std::string, std::string> left;  // id → text
  auto text_of = [&](int i, int salt) {
    std::string text;
    for (int w = 0; w < 5; ++w) text += std::string(words[(i * 3 + w * (salt + 1)) % 8]) + " ";
    return text + "word" + std::to_string(i % 7);
  };
  for (int i = 0; i < 40; ++i) {
    left["r" + std::to_string(i)] = text_of(i, 0);
    write("kept", "r" + std::to_string(i), left["r" + std::to_string(i)]);
    write("gone", "g" + std::to_string(i), text_of(i, 2));
  }
  for (int i = 0; i < 10; ++i) {  // written again with other words
    left["r" + std::to_string(i)] = text_of(i, 1);
    write("kept", "r" + std::to_string(i), left["r" + std::to_string(i)]);
  }
  for (int i = 30; i < 35; ++i) {
    ASSERT_TRUE(forget_record(*store_, "kept", "r" + std::to_string(i)).ok());
    left.erase("r" + std::to_string(i));
  }
  ASSERT_TRUE(forget_namespace(*store_, "gone").ok());
  write("kept", "last", "deploy docker word3");  // after the forgetting, not gathered yet
  left["last"] = "deploy docker word3";

  TestDatabase fresh_db(Backend::Sqlite, dir_, "fresh.db");
  auto fresh = open_store(fresh_db.location());
  ASSERT_TRUE(fresh.ok()) << fresh.error;
  std::vector<NewRecord> records;
  for (const auto& [id, text] : left) records.push_back({id, "note", text, "[]", "{}", t0, std::nullopt, ""});
  ASSERT_TRUE(write_records(*fresh.value, "kept", records, t0).ok());

  for (const char* query : {"deploy pipeline", "docker volume cache", "rollback schema word4", "word3"}) {
    auto scores = [&](Store& store) {
      std::map<std::string, double> out;
      auto ranked = ranked_records(store, {"kept"}, query, {}, 100, t0);
      EXPECT_TRUE(ranked.ok()) << ranked.error;
      for (const StoredRecord& r : ranked.value) out[r.id] = r.score;
      return out;
    };
    auto expected = scores(*fresh.value);
    EXPECT_FALSE(expected.empty()) << query;
    EXPECT_EQ(scores(*store_), expected) << query;
  }
  EXPECT_TRUE(ranked_records(*store_, {"gone"}, "deploy", {}, 10, t0).value.empty());
}

// A query whose every word is held by more records than are read for candidates still finds the
// newest records holding it, of the kinds asked for.
TEST_P(StoreTest, AWordHeldByThousandsStillFindsTheNewestOfAKind) {
  std::vector<NewRecord> records;
  for (int i = 0; i < 2'500; ++i) {
    records.push_back({"r" + std::to_string(i), i % 50 == 0 ? "mistake" : "note",
                       "deploy pipeline step" + std::to_string(i), "[]", "{}", t0 + i, std::nullopt, ""});
  }
  ASSERT_TRUE(write_records(*store_, "ns", records, t0).ok());
  auto mistakes = ranked_records(*store_, {"ns"}, "deploy", {"mistake"}, 3, t0);
  ASSERT_TRUE(mistakes.ok()) << mistakes.error;
  ASSERT_EQ(mistakes.value.size(), 3u);
  for (const StoredRecord& r : mistakes.value) EXPECT_EQ(r.kind, "mistake") << r.id;
  EXPECT_EQ(mistakes.value[0].id, "r2450");
  auto any = ranked_records(*store_, {"ns"}, "deploy pipeline", {}, 3, t0);
  ASSERT_TRUE(any.ok()) << any.error;
  ASSERT_EQ(any.value.size(), 3u);
  EXPECT_EQ(any.value[0].id, "r2499");
}

}  // namespace
}  // namespace tavrin::memory_server
