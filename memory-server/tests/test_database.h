#pragma once
// The backends the memory service's tests run on, as one table: a SQLite file in the test's
// temporary directory, or a schema of its own in the test run's PostgreSQL cluster
// (postgres_cluster.sh, started once per ctest run as a fixture).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "store.h"

namespace tavrin::memory_server {

enum class Backend { Sqlite, Postgres };

// The tests' fixed clock, in milliseconds since the epoch (November 2023).
inline constexpr std::int64_t t0 = 1'700'000'000'000;

inline constexpr Backend all_backends[] = {Backend::Sqlite, Backend::Postgres};

// "Sqlite" or "Postgres", for test names and messages.
inline void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::Sqlite ? "Sqlite" : "Postgres"); }
std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

// The URL of the run's PostgreSQL cluster; nothing when none runs (the test binary started by
// hand, without ctest's fixture).
std::optional<std::string> test_cluster_url();

// A file's whole text; empty when it cannot be read (a server's output file not written yet).
std::string file_text(const std::filesystem::path& path);

// The running test's name as a file name ("Suite.Name-Backend").
std::string test_file_name();

// A new, empty database of the backend for the running test, dropped when this ends.
class TestDatabase {
 public:
  TestDatabase(Backend backend, const std::filesystem::path& dir, const std::string& file_name = "memory.db");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The file path or the URL, as --db takes it.
  const std::string& location() const { return location_; }
  // Not empty: the backend cannot be had here, and the test should be skipped with this reason.
  const std::string& unavailable() const { return unavailable_; }

 private:
  std::string location_;
  std::string schema_;
  std::string unavailable_;
};

// Runs `sql` in the cluster (maintenance, the tests' own checks); the first column of the first
// row, or an error text starting with "error: ".
std::string cluster_query(const std::string& url, const std::string& sql);

}  // namespace tavrin::memory_server
