/*
 * Gives each test an empty database of its own: a file path for SQLite, or a new schema in the
 * run's PostgreSQL cluster reached through a URL that sets search_path to it. The constructor
 * creates the schema with cluster_query and the destructor drops it with CASCADE. When no cluster
 * URL exists or schema creation fails, unavailable_ holds the reason and location_ stays empty.
 */
#include "test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace tavrin::memory_server {

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string test_file_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized names hold slashes, so "Store/Db.Reads/Sqlite" becomes "Store-Db.Reads-Sqlite",
  // usable as a file name.
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

std::optional<std::string> test_cluster_url() {
  std::ifstream in(TAVRIN_TEST_POSTGRES_URL_FILE);
  std::string url;
  // Only the file's first whitespace-separated word is read; a missing or empty file gives
  // nothing.
  if (!(in >> url) || url.empty()) return std::nullopt;
  return url;
}

std::string cluster_query(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string error = std::string("error: ") + PQerrorMessage(c);
    PQfinish(c);
    return error;
  }
  // Server notices, such as those from a CASCADE drop, are discarded instead of printed.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(c, sql.c_str());
  std::string out;
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) out = std::string("error: ") + PQerrorMessage(c);
  else if (status == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) out = PQgetvalue(r, 0, 0);
  PQclear(r);
  PQfinish(c);
  return out;
}

TestDatabase::TestDatabase(Backend backend, const std::filesystem::path& dir, const std::string& file_name) {
  if (backend == Backend::Sqlite) {
    location_ = (dir / file_name).string();
    return;
  }
  std::optional<std::string> url = test_cluster_url();
  if (!url) {
    unavailable_ = "no PostgreSQL cluster for this run (ctest starts one: memory-server/tests/postgres_cluster.sh)";
    return;
  }
  static std::atomic<int> made{0};
  std::random_device rd;
  // Process id, per-process counter and random suffix keep schemas apart across parallel test
  // processes.
  schema_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(made++) + "_" + std::to_string(rd() % 100000);
  std::string result = cluster_query(*url, "CREATE SCHEMA " + schema_);
  // rfind at position 0 tests for the prefix.
  if (result.rfind("error: ", 0) == 0) {
    unavailable_ = result;
    schema_.clear();
    return;
  }
  // %3D is an encoded '='; '&' is used when the URL already has a query.
  location_ = *url + (url->find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
}

TestDatabase::~TestDatabase() {
  // Empty for SQLite or failed setup, so there is nothing to drop.
  if (schema_.empty()) return;
  if (std::optional<std::string> url = test_cluster_url()) cluster_query(*url, "DROP SCHEMA " + schema_ + " CASCADE");
}

}  // namespace tavrin::memory_server
