#include "store_postgres.h"

#include <endian.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "key_store.h"
#include "keys.h"
#include "ranking.h"
#include "runtime/hashing.h"
#include "search_index.h"

namespace tavrin::memory_server {

// One connection with the statements prepared on it; used by one thread at a time.
struct PgConnection {
  PGconn* conn = nullptr;
  std::unordered_map<std::string, std::string> prepared;  // SQL → statement name
  std::string last_state;  // the SQLSTATE of the last failed statement
};

struct PostgresStore {
  std::string url;
  std::mutex pool_mu;
  std::vector<std::unique_ptr<PgConnection>> idle;
  // Namespace ids never change once made, so they may be kept.
  std::mutex ids_mu;
  std::unordered_map<std::string, std::int64_t> namespace_ids;
  // Nor does the key secret, made by the migration that created the keys table.
  std::mutex secret_mu;
  std::string key_secret;
  // The keys this server last found live, by their keyed hash. Only a record write takes one from
  // here without a lookup: its statement checks that the key is still live (write_group).
  std::mutex keys_mu;
  std::unordered_map<std::string, StoredKey> live_keys;
  // Writes that arrive while another is being stored wait here, and go together in the next
  // statement (write_records).
  std::mutex batch_mu;
  std::condition_variable batch_done;
  std::vector<struct PendingWrite*> batch_queue;
  bool batch_running = false;
  // A fold of word counts' changes was due and did not happen (another server was folding).
  std::atomic<bool> fold_due = false;
};

// One request's write, waiting for its batch.
struct PendingWrite {
  std::string_view ns;
  const std::vector<NewRecord>* records;
  std::int64_t now_ms;
  const Actor* actor;
  std::string error;
  bool done = false;
};

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The word_counts row of a namespace that counts its records (word keys are never negative).
constexpr std::int64_t record_count_key = -1;

// The candidate search reads the postings of the query's rarest words, until together they hold
// this many records; past it the commoner words only weigh in on the candidates already found.
// Whenever all of a query's words are held by fewer records, the candidates are exactly those of
// the in-process index.
constexpr std::int64_t posting_budget = 2'000;
// When even the rarest word is held by more records than the budget, no word picks the query's
// records out, and the candidates are the newest this many holders of that word of the kinds
// asked (each costs a read of its record, about 5 us).
constexpr std::int64_t newest_holders = 500;

// Retries of a transaction that lost a race (deadlock, serialisation, a duplicate id written at
// the same moment by another server).
constexpr int max_attempts = 8;

// The first key of the advisory locks: migrations, and the purge of expired records.
constexpr int lock_class = 0x7461764;  // "tav"
constexpr int migration_lock = 1;
constexpr int purge_lock = 2;
constexpr int fold_lock = 3;

// A writer folds the pending changes of word counts into the counts when the change it made is
// every this many, or when it changed this many counts itself; a reader adds up those not folded
// yet, so this bounds what a read adds up. A fold costs a count row's update for each word the
// changes name: every 32 changes rather than 16 took a sixth more writes per second with eight
// writers, for up to about 0.6 ms more on a read of counts (32 rows of the list instead of 16).
constexpr std::int64_t fold_every = 32;
constexpr std::size_t fold_at_words = 4'000;

// ---- migrations ------------------------------------------------------------------------------

std::string rekey_triggers(PgConnection& c);

struct Migration {
  int version;
  const char* name;
  const char* sql;  // nothing for a migration of `then` only
  std::string (*then)(PgConnection&) = nullptr;  // what SQL alone cannot do, after `sql`; an error text
};

// In order; never edit one that has shipped: add the next.
constexpr Migration migrations[] = {
    {1, "records, word counts and graphs", R"sql(
CREATE TABLE namespaces (
  ns_id bigserial PRIMARY KEY,
  name text NOT NULL UNIQUE
);
-- A record's words (the similarity's word keys, each XOR the namespace's salt so that one word
-- of two namespaces is two keys of the GIN index) and trigger keys are what the candidate search
-- reads; the other columns are the record as written. Ids may be long: they are unique by digest.
CREATE TABLE records (
  seq bigserial PRIMARY KEY,
  ns_id bigint NOT NULL,
  id bytea NOT NULL,
  kind bytea NOT NULL,
  text bytea NOT NULL,
  tags bytea NOT NULL,
  meta bytea NOT NULL,
  ts bigint NOT NULL,
  ttl_days bigint,
  expires_at bigint,
  applies_to bytea,
  counted boolean NOT NULL,
  length real NOT NULL,
  words bigint[] NOT NULL,
  trigger_keys bigint[]
);
CREATE UNIQUE INDEX records_by_id ON records (ns_id, sha256(id));
CREATE INDEX records_by_time ON records (ns_id, ts, seq);
CREATE INDEX records_by_expiry ON records (expires_at) WHERE expires_at IS NOT NULL;
-- Without GIN's pending list: every lookup would scan the whole list, and the insert that fills
-- it would merge it, holding up that write.
CREATE INDEX records_by_word ON records USING gin (words) WITH (fastupdate = off);
CREATE INDEX records_by_trigger ON records USING gin (trigger_keys) WITH (fastupdate = off)
  WHERE trigger_keys IS NOT NULL;
-- How many records of a namespace hold each word (word -1: how many records it counts), kept in
-- the transaction that changes the records.
CREATE TABLE word_counts (
  ns_id bigint NOT NULL,
  word bigint NOT NULL,
  records bigint NOT NULL,
  PRIMARY KEY (ns_id, word)
);
CREATE TABLE facts (
  seq bigserial PRIMARY KEY,
  kg text NOT NULL,
  fact_key text NOT NULL,
  subject bytea NOT NULL,
  predicate bytea NOT NULL,
  object bytea NOT NULL,
  added_at bigint NOT NULL,
  UNIQUE (kg, fact_key)
);
CREATE INDEX facts_by_graph ON facts (kg, seq);
CREATE TABLE fact_batches (
  kg text NOT NULL,
  idempotency_key bytea NOT NULL,
  added bigint NOT NULL,
  added_at bigint NOT NULL,
  PRIMARY KEY (kg, idempotency_key)
);
)sql"},
    {2, "scoped keys and the audit", R"sql(
-- The secret of the keys' HMAC-SHA256, made here once from PostgreSQL's strong random source.
CREATE TABLE key_secret (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  secret bytea NOT NULL
);
INSERT INTO key_secret (secret)
  VALUES (sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text || clock_timestamp()::text, 'UTF8')));
CREATE TABLE api_keys (
  key_id bigserial PRIMARY KEY,
  owner text NOT NULL,
  read_namespaces text[] NOT NULL,
  write_namespaces text[] NOT NULL,
  key_hash bytea NOT NULL UNIQUE,
  key_hint text NOT NULL,
  created_at bigint NOT NULL,
  revoked_at bigint
);
CREATE TABLE audit (
  audit_id bigserial PRIMARY KEY,
  at bigint NOT NULL,
  key_id bigint,
  owner text NOT NULL,
  action text NOT NULL,
  target text NOT NULL,
  record_ids text,
  count bigint NOT NULL
);
CREATE INDEX audit_by_time ON audit (at);
)sql"},
    {3, "word index with a short pending list", R"sql(
-- A write's ~60 words went into the word index's posting trees one at a time. A short pending
-- list (256 kB, a few hundred records) takes them in sorted batches instead, for a fraction of
-- the cost, while a lookup reads at most those 32 pages besides the trees.
ALTER INDEX records_by_word SET (fastupdate = on, gin_pending_list_limit = 256);
)sql"},
    {4, "word counts changed through a list of changes", R"sql(
-- Each write updated a count row for each of its ~60 words, and every writer of a namespace
-- waited for the rows the others held: the commonest words are in every record. A write now adds
-- one row of its changes here, which nobody else touches, and one writer at a time folds the
-- rows into word_counts. A count is its word_counts row plus the changes not folded yet.
CREATE TABLE word_count_changes (
  change_id bigserial PRIMARY KEY,
  ns_id bigint NOT NULL,
  words bigint[] NOT NULL,
  deltas bigint[] NOT NULL
);
-- Room on each page for a count's next version, so that its update need not touch the index.
ALTER TABLE word_counts SET (fillfactor = 50);
)sql"},
    {5, "records by kind, newest last", R"sql(
-- A query of one rare kind (a few per cent of the records) whose words are all common finds the
-- newest records of that kind holding its rarest word by walking this, instead of every holder
-- of the word.
CREATE INDEX records_by_kind ON records (ns_id, kind, seq);
)sql"},
    {6, "records' epochs beside their words and triggers", R"sql(
-- A query whose words are all common wants the newest holders of its rarest word, and a popular
-- call the newest records whose trigger it matches; the GIN indexes give their holders in no
-- order, so every holder was read (a word of 40 000 holders, or a walk of the whole table newest
-- first). Each record now carries its epoch (16 384 consecutive records) as two keys, one for
-- every kind and one for its own, indexed with its words and with its triggers, so that the
-- index itself finds a word's holders of one epoch and a search goes back epoch by epoch.
-- Rewrites the table: about 20 s, and a minute for the indexes, per million records.
SET LOCAL maintenance_work_mem = '256MB';
DROP INDEX records_by_word;
DROP INDEX records_by_trigger;
ALTER TABLE records ADD COLUMN epoch_keys bigint[] NOT NULL GENERATED ALWAYS AS
  (ARRAY[seq >> 14, hashtextextended(encode(kind, 'escape'), 0) # (seq >> 14)]) STORED;
CREATE INDEX records_by_word ON records USING gin (words, epoch_keys)
  WITH (fastupdate = on, gin_pending_list_limit = 256);
CREATE INDEX records_by_trigger ON records USING gin (trigger_keys, epoch_keys) WITH (fastupdate = off)
  WHERE trigger_keys IS NOT NULL;
)sql"},
    // A command's trigger was found by its longest word alone, and a popular program's call read
    // every trigger of that program; it is now found by its longest and last words together.
    {7, "triggers keyed by their longest and last words", nullptr, rekey_triggers},
};

// ---- statements ------------------------------------------------------------------------------

struct Param {
  std::string value;
  bool null = false;
  bool binary = false;
};

Param text_param(std::string_view v) { return {std::string(v), false, false}; }
Param bytes_param(std::string_view v) { return {std::string(v), false, true}; }
Param int_param(std::int64_t v) { return {std::to_string(v), false, false}; }
Param null_param() { return {{}, true, false}; }

// An array literal's element, quoted.
void append_quoted(std::string& out, std::string_view element) {
  out += '"';
  for (char c : element) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

Param int_array(const std::vector<std::int64_t>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
  return text_param(out + "}");
}

Param optional_int_array(const std::vector<std::optional<std::int64_t>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i] ? std::to_string(*values[i]) : "NULL";
  }
  return text_param(out + "}");
}

std::string hex_escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + 2 * bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// A bytea[] in text form; a missing element is NULL.
Param bytes_array(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if (values[i]) append_quoted(out, hex_escaped(*values[i]));
    else out += "NULL";
  }
  return text_param(out + "}");
}

Param bytes_array(const std::vector<std::string>& values) {
  std::vector<std::optional<std::string>> all(values.begin(), values.end());
  return bytes_array(all);
}

// A text[] whose elements are given as written (valid UTF-8); a missing element is NULL.
Param text_array(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if (values[i]) append_quoted(out, *values[i]);
    else out += "NULL";
  }
  return text_param(out + "}");
}

struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultCloser>;

// A statement's rows (binary format) or the reason there are none.
struct Rows {
  PgResult result;
  std::string error;
  bool ok() const { return error.empty(); }
  int count() const { return result ? PQntuples(result.get()) : 0; }
  bool null(int row, int col) const { return PQgetisnull(result.get(), row, col) != 0; }
  std::string bytes(int row, int col) const {
    return std::string(PQgetvalue(result.get(), row, col), static_cast<std::size_t>(PQgetlength(result.get(), row, col)));
  }
  std::int64_t int8(int row, int col) const {
    std::uint64_t v;
    std::memcpy(&v, PQgetvalue(result.get(), row, col), 8);
    return static_cast<std::int64_t>(be64toh(v));
  }
  std::int32_t int4(int row, int col) const {
    std::uint32_t v;
    std::memcpy(&v, PQgetvalue(result.get(), row, col), 4);
    return static_cast<std::int32_t>(be32toh(v));
  }
  float float4(int row, int col) const {
    std::uint32_t v;
    std::memcpy(&v, PQgetvalue(result.get(), row, col), 4);
    v = be32toh(v);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  bool boolean(int row, int col) const { return PQgetvalue(result.get(), row, col)[0] != 0; }
  std::int64_t affected() const { return result ? std::atoll(PQcmdTuples(result.get())) : 0; }
};

// Calls `element(bytes, size)` for each element of a one-dimensional array in binary form, in
// order; a NULL element comes as a null pointer.
template <typename Element>
void for_each_array_element(const char* data, int length, Element&& element) {
  auto read32 = [&](int at) {
    std::uint32_t v;
    std::memcpy(&v, data + at, 4);
    return static_cast<std::int32_t>(be32toh(v));
  };
  if (length < 12) return;
  const int dims = read32(0);
  if (dims <= 0 || length < 12 + 8 * dims) return;
  const int count = read32(12);
  for (int i = 0, at = 12 + 8 * dims; i < count && at + 4 <= length; ++i) {
    const int n = read32(at);
    at += 4;
    if (n < 0) {
      element(nullptr, 0);
      continue;
    }
    if (n > length - at) return;
    element(data + at, n);
    at += n;
  }
}

// The elements of a one-dimensional array in binary form, as their bytes (nothing for NULL).
std::vector<std::optional<std::string>> array_elements(const char* data, int length) {
  std::vector<std::optional<std::string>> out;
  for_each_array_element(data, length, [&](const char* bytes, int size) {
    if (bytes) out.emplace_back(std::string(bytes, static_cast<std::size_t>(size)));
    else out.emplace_back(std::nullopt);
  });
  return out;
}

std::vector<std::string> text_array_value(const Rows& rows, int row, int col) {
  std::vector<std::string> out;
  if (rows.null(row, col)) return out;
  for (auto& e : array_elements(PQgetvalue(rows.result.get(), row, col), PQgetlength(rows.result.get(), row, col)))
    if (e) out.push_back(std::move(*e));
  return out;
}

// The elements of a one-dimensional bigint[] column; NULL elements are left out. Read in place:
// the ranking reads thousands of them a query.
std::vector<std::int64_t> int8_array_value(const Rows& rows, int row, int col) {
  std::vector<std::int64_t> out;
  if (rows.null(row, col)) return out;
  for_each_array_element(PQgetvalue(rows.result.get(), row, col), PQgetlength(rows.result.get(), row, col),
                         [&](const char* bytes, int size) {
                           if (!bytes || size != 8) return;
                           std::uint64_t v;
                           std::memcpy(&v, bytes, 8);
                           out.push_back(static_cast<std::int64_t>(be64toh(v)));
                         });
  return out;
}

std::string connection_error(PGconn* conn, std::string_view what) {
  std::string message = conn ? PQerrorMessage(conn) : "out of memory";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return std::string(what) + ": " + message;
}

// What libpq takes for the parameters: their values, lengths and formats, side by side.
struct ParamArrays {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
};

ParamArrays param_arrays(const std::vector<Param>& params) {
  ParamArrays a;
  for (const Param& p : params) {
    a.values.push_back(p.null ? nullptr : p.value.data());
    a.lengths.push_back(static_cast<int>(p.value.size()));
    a.formats.push_back(p.binary ? 1 : 0);
  }
  return a;
}

// A statement's rows, or its error (with the error's SQLSTATE kept on the connection).
Rows rows_of(PgConnection& c, PGresult* result) {
  Rows rows;
  rows.result.reset(result);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    c.last_state = state ? state : "";
    rows.error = connection_error(c.conn, "query");
  }
  return rows;
}

// Runs one statement, prepared on the connection the first time it is used there.
Rows run(PgConnection& c, const std::string& sql, const std::vector<Param>& params = {}) {
  Rows rows;
  auto it = c.prepared.find(sql);
  if (it == c.prepared.end()) {
    std::string name = "s" + std::to_string(c.prepared.size());
    PgResult prepared(PQprepare(c.conn, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      const char* state = prepared ? PQresultErrorField(prepared.get(), PG_DIAG_SQLSTATE) : nullptr;
      c.last_state = state ? state : "";
      rows.error = connection_error(c.conn, "preparing a statement");
      return rows;
    }
    it = c.prepared.emplace(sql, name).first;
  }
  ParamArrays a = param_arrays(params);
  return rows_of(c, PQexecPrepared(c.conn, it->second.c_str(), static_cast<int>(params.size()), a.values.data(),
                                   a.lengths.data(), a.formats.data(), 1));
}

// Runs one statement planned for its own parameters and the table's size now, never from a plan
// made for other values or while the table was small (a prepared statement's generic plan).
Rows run_planned_now(PgConnection& c, const std::string& sql, const std::vector<Param>& params) {
  ParamArrays a = param_arrays(params);
  return rows_of(c, PQexecParams(c.conn, sql.c_str(), static_cast<int>(params.size()), nullptr, a.values.data(),
                                 a.lengths.data(), a.formats.data(), 1));
}

// A statement without parameters or results (BEGIN, COMMIT, a migration's script).
std::string run_script(PgConnection& c, const char* sql) {
  PgResult r(PQexec(c.conn, sql));
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return {};
  const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  c.last_state = state ? state : "";
  return connection_error(c.conn, "query");
}

std::unique_ptr<PgConnection> connect(const std::string& url, std::string& error) {
  // The URL's own settings come after the defaults and replace them; the client encoding is
  // always UTF-8, since names are sent and read as UTF-8.
  const char* keywords[] = {"connect_timeout", "dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {"10", url.c_str(), "UTF8", "tavrin-memory-server", nullptr};
  auto c = std::make_unique<PgConnection>();
  c->conn = PQconnectdbParams(keywords, values, 1);
  if (!c->conn || PQstatus(c->conn) != CONNECTION_OK) {
    error = connection_error(c->conn, "connecting to " + redacted_url(url));
    if (c->conn) PQfinish(c->conn);
    return nullptr;
  }
  // Notices ("relation ... already exists, skipping") are no news to anyone.
  PQsetNoticeProcessor(c->conn, [](void*, const char*) {}, nullptr);
  // A commit is acknowledged once PostgreSQL holds it, as SQLite's WAL with synchronous=NORMAL
  // does: it survives this server being killed, and PostgreSQL's own restart. Flushing the log to
  // disk before every answer (about 3.5 ms here) is the database's or the role's choice, or the
  // URL's (options=-c synchronous_commit=on); this server only fills in the default.
  // JIT compiling, likewise off unless asked for: every statement here takes milliseconds, and the
  // search over epochs, costed for a thousand epochs, spent 320 ms compiling to run in 30.
  Rows source = run(*c, "SELECT name FROM pg_settings WHERE name IN ('synchronous_commit', 'jit') AND source = 'default'");
  for (int i = 0; source.ok() && i < source.count(); ++i)
    run_script(*c, source.bytes(i, 0) == "jit" ? "SET jit = off" : "SET synchronous_commit = off");
  return c;
}

// A connection for the length of one call: an idle one, or a new one. One that failed in a way
// other than losing a race is closed rather than reused.
struct Lease {
  PostgresStore& store;
  std::unique_ptr<PgConnection> c;
  std::string error;
  explicit Lease(PostgresStore& s) : store(s) {
    {
      std::lock_guard lock(store.pool_mu);
      if (!store.idle.empty()) {
        c = std::move(store.idle.back());
        store.idle.pop_back();
        return;
      }
    }
    c = connect(store.url, error);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (!c) return;
    if (PQstatus(c->conn) == CONNECTION_OK && PQtransactionStatus(c->conn) == PQTRANS_IDLE) {
      std::lock_guard lock(store.pool_mu);
      store.idle.push_back(std::move(c));
      return;
    }
    PQfinish(c->conn);
  }
  // After an error that says nothing about the connection's health.
  void discard_if_broken() {
    if (c && !c->last_state.empty() && !retryable(c->last_state) && c->last_state.rfind("23", 0) != 0 &&
        c->last_state.rfind("22", 0) != 0) {
      PQfinish(c->conn);
      c.reset();
    }
  }
  static bool retryable(const std::string& state) { return state == "40001" || state == "40P01" || state == "23505"; }
};

// Runs `body` (returning an error text, empty on success) in one transaction, retried when it
// lost a race with another transaction. `body` must start over on every call.
template <typename Body>
std::string transaction(PgConnection& c, Body&& body) {
  for (int attempt = 1;; ++attempt) {
    c.last_state.clear();
    if (std::string error = run_script(c, "BEGIN"); !error.empty()) return error;
    std::string error = body();
    if (error.empty()) error = run_script(c, "COMMIT");
    if (error.empty()) return {};
    std::string state = c.last_state;
    run_script(c, "ROLLBACK");
    c.last_state = state;
    if (!Lease::retryable(state) || attempt == max_attempts) return error;
    // Apart again, at random, so that the two who collided do not collide again.
    thread_local std::minstd_rand jitter(static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())) ^
                                         static_cast<unsigned>(::getpid()));
    std::this_thread::sleep_for(std::chrono::microseconds(jitter() % (200u << attempt)));
  }
}

// Runs `body`, one statement that is a transaction of its own, again when it lost a race.
template <typename Body>
std::string retried(PgConnection& c, Body&& body) {
  for (int attempt = 1;; ++attempt) {
    c.last_state.clear();
    std::string error = body();
    if (error.empty() || !Lease::retryable(c.last_state) || attempt == max_attempts) return error;
    thread_local std::minstd_rand jitter(static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())) ^
                                         static_cast<unsigned>(::getpid()));
    std::this_thread::sleep_for(std::chrono::microseconds(jitter() % (200u << attempt)));
  }
}

// ---- namespaces, words and triggers ----------------------------------------------------------

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Words are stored XOR their namespace's salt, so that the index keeps each namespace's words apart.
std::uint64_t namespace_salt(std::int64_t ns_id) { return mix64(static_cast<std::uint64_t>(ns_id)); }

std::int64_t salted(std::uint64_t word, std::uint64_t salt) { return static_cast<std::int64_t>(word ^ salt); }
std::uint64_t unsalted(std::int64_t stored, std::uint64_t salt) { return static_cast<std::uint64_t>(stored) ^ salt; }

// A trigger's key in the index, for one kind or (no kind) for every kind.
std::int64_t trigger_slot(std::uint64_t salt, std::uint64_t key, const std::string* kind) {
  std::uint64_t k = kind ? fnv1a_64(*kind) : 0x2545f4914f6cdd1dull;
  return static_cast<std::int64_t>(mix64(key ^ mix64(salt ^ k)));
}

// The namespace's id; nothing when it was never written and `create` is false.
Result<std::optional<std::int64_t>> namespace_id(PostgresStore& s, PgConnection& c, std::string_view ns, bool create) {
  std::string name(ns);
  {
    std::lock_guard lock(s.ids_mu);
    if (auto it = s.namespace_ids.find(name); it != s.namespace_ids.end()) return {it->second, {}};
  }
  Rows found = run(c, "SELECT ns_id FROM namespaces WHERE name = $1::text", {text_param(name)});
  if (!found.ok()) return {{}, found.error};
  // Made at once and for good, outside the write's transaction: an empty namespace is listed
  // nowhere. When another server made it meanwhile, the statement's snapshot may not show it yet:
  // a second look does.
  for (int attempt = 0; found.count() == 0 && create && attempt < 3; ++attempt) {
    found = run(c,
                "WITH made AS (INSERT INTO namespaces (name) VALUES ($1::text) ON CONFLICT (name) DO NOTHING RETURNING ns_id) "
                "SELECT ns_id FROM made UNION ALL SELECT ns_id FROM namespaces WHERE name = $1::text",
                {text_param(name)});
    if (!found.ok()) return {{}, found.error};
  }
  if (found.count() == 0) return {std::nullopt, {}};
  std::int64_t id = found.int8(0, 0);
  std::lock_guard lock(s.ids_mu);
  s.namespace_ids[name] = id;
  return {id, {}};
}

// Changes to word counts, by word.
using CountChanges = std::map<std::int64_t, std::int64_t>;

// Whether this transaction took the advisory lock `which` of the current schema; another server
// holding it means that one is doing the work.
Result<bool> took_lock(PgConnection& c, int which) {
  Rows locked = run(c, "SELECT pg_try_advisory_xact_lock($1::int4, hashtext(current_schema()) + $2::int4)",
                    {int_param(lock_class), int_param(which)});
  if (!locked.ok()) return {false, locked.error};
  return {locked.boolean(0, 0), {}};
}

// Adds the changes to the list of those not folded yet, in the caller's transaction.
std::string apply_counts(PgConnection& c, std::int64_t ns_id, const CountChanges& changes) {
  std::vector<std::int64_t> words, deltas;
  for (const auto& [word, delta] : changes) {
    if (delta == 0) continue;
    words.push_back(word);
    deltas.push_back(delta);
  }
  if (words.empty()) return {};
  Rows added = run(c, "INSERT INTO word_count_changes (ns_id, words, deltas) VALUES ($1::bigint, $2::bigint[], $3::bigint[])",
                   {int_param(ns_id), int_array(words), int_array(deltas)});
  return added.ok() ? std::string() : added.error;
}

// Folds the changes committed so far into word_counts, unless another server is folding (then
// the value is false): one transaction, so that a reader sees a change either in the list or in its
// count, never in both or neither. Only the folder writes word_counts, in key order; a count that
// falls to 0 goes. The list is then vacuumed: every read scans it, and its dead rows would
// otherwise pile up until autovacuum came by.
Result<bool> fold_counts(PgConnection& c) {
  bool folded = false;
  std::string error = transaction(c, [&]() -> std::string {
    auto locked = took_lock(c, fold_lock);
    if (!locked.ok()) return locked.error;
    folded = locked.value;
    if (!folded) return {};
    // Counts that exist are updated in place and the others made: as the one writer of the
    // table, the folder needs no conflict handling, which costs twice the plain update.
    Rows emptied = run(c,
                       "WITH taken AS (DELETE FROM word_count_changes RETURNING ns_id, words, deltas), "
                       "sums AS MATERIALIZED (SELECT ns_id, w, sum(d)::bigint AS d FROM taken, unnest(words, deltas) AS t (w, d) "
                       "  GROUP BY ns_id, w HAVING sum(d) <> 0), "
                       "updated AS (UPDATE word_counts c SET records = c.records + s.d FROM sums s "
                       "  WHERE c.ns_id = s.ns_id AND c.word = s.w RETURNING c.ns_id, c.word, c.records), "
                       "made AS (INSERT INTO word_counts (ns_id, word, records) SELECT ns_id, w, d FROM sums s WHERE d > 0 "
                       "  AND NOT EXISTS (SELECT 1 FROM updated u WHERE u.ns_id = s.ns_id AND u.word = s.w)) "
                       "SELECT ns_id, word, records FROM updated WHERE records <= 0");
    if (!emptied.ok()) return emptied.error;
    std::vector<std::int64_t> ns_ids, words;
    for (int i = 0; i < emptied.count(); ++i) {
      ns_ids.push_back(emptied.int8(i, 0));
      words.push_back(emptied.int8(i, 1));
    }
    if (words.empty()) return {};
    Rows gone = run(c,
                    "DELETE FROM word_counts c USING unnest($1::bigint[], $2::bigint[]) AS z (ns_id, word) "
                    "WHERE c.ns_id = z.ns_id AND c.word = z.word AND c.records <= 0",
                    {int_array(ns_ids), int_array(words)});
    return gone.ok() ? std::string() : gone.error;
  });
  if (!error.empty() || !folded) return {folded, error};
  // Never shortening the file: that waits for a lock that would hold up every writer meanwhile.
  return {true, run_script(c, "VACUUM (SKIP_LOCKED, TRUNCATE false) word_count_changes")};
}

// Deletes the records `where` names (bound by `params`) and gives the word counts they held, by
// namespace; the words come back already counted, never one row per record.
Result<std::size_t> delete_records(PgConnection& c, const std::string& using_clause, const std::string& where,
                                   const std::vector<Param>& params, std::map<std::int64_t, CountChanges>& changes) {
  Rows rows = run(c,
                  "WITH gone AS (DELETE FROM records r " + using_clause + " WHERE " + where +
                      " RETURNING r.ns_id, r.counted, r.words) "
                      "SELECT ns_id, w, count(*)::bigint FROM gone, unnest(words) AS w GROUP BY ns_id, w "
                      "UNION ALL SELECT ns_id, -1::bigint, count(*) FILTER (WHERE counted)::bigint FROM gone GROUP BY ns_id "
                      "UNION ALL SELECT -1::bigint, -2::bigint, count(*)::bigint FROM gone",
                  params);
  if (!rows.ok()) return {0, rows.error};
  std::size_t deleted = 0;
  for (int i = 0; i < rows.count(); ++i) {
    if (rows.int8(i, 0) == -1 && rows.int8(i, 1) == -2) {
      deleted = static_cast<std::size_t>(rows.int8(i, 2));
      continue;
    }
    std::int64_t ns_id = rows.int8(i, 0), word = rows.int8(i, 1);
    std::int64_t key = word == record_count_key ? word : static_cast<std::int64_t>(unsalted(word, namespace_salt(ns_id)));
    changes[ns_id][key] -= rows.int8(i, 2);
  }
  return {deleted, {}};
}

std::string apply_all_counts(PgConnection& c, const std::map<std::int64_t, CountChanges>& changes) {
  for (const auto& [ns_id, counts] : changes)
    if (std::string error = apply_counts(c, ns_id, counts); !error.empty()) return error;
  return {};
}

std::string ids_json(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char ch : ids[i]) {
      auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20 || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
    out += '"';
  }
  return out + "]";
}

std::string audit(PgConnection& c, const Actor* actor, std::string_view action, std::string_view target,
                  const std::optional<std::string>& record_ids, std::int64_t count, std::int64_t now_ms) {
  if (!actor) return {};
  Rows r = run(c,
               "INSERT INTO audit (at, key_id, owner, action, target, record_ids, count) "
               "VALUES ($1::bigint, $2::bigint, $3::text, $4::text, $5::text, $6::text, $7::bigint)",
               {int_param(now_ms), actor->key_id ? int_param(actor->key_id) : null_param(), text_param(actor->owner),
                text_param(action), text_param(target), record_ids ? text_param(*record_ids) : null_param(),
                int_param(count)});
  return r.ok() ? std::string() : r.error;
}

// ---- reading records -------------------------------------------------------------------------

const char* const record_columns = "id, kind, text, tags, meta, ts, ttl_days, seq, applies_to";

StoredRecord read_record(const Rows& rows, int i, std::string_view ns) {
  StoredRecord r;
  r.ns = std::string(ns);
  r.id = rows.bytes(i, 0);
  r.kind = rows.bytes(i, 1);
  r.text = rows.bytes(i, 2);
  r.tags_json = rows.bytes(i, 3);
  r.meta_json = rows.bytes(i, 4);
  r.ts = rows.int8(i, 5);
  if (!rows.null(i, 6)) r.ttl_days = rows.int8(i, 6);
  r.seq = rows.int8(i, 7);
  if (!rows.null(i, 8)) r.applies_to_json = rows.bytes(i, 8);
  return r;
}

const char* const live = "(expires_at IS NULL OR expires_at > $2::bigint)";

Result<std::vector<StoredRecord>> read_records(PgConnection& c, std::string_view ns, const std::string& sql,
                                               const std::vector<Param>& params) {
  Rows rows = run(c, sql, params);
  if (!rows.ok()) return {{}, rows.error};
  std::vector<StoredRecord> out;
  for (int i = 0; i < rows.count(); ++i) out.push_back(read_record(rows, i, ns));
  return {std::move(out), {}};
}

// ---- ranking ---------------------------------------------------------------------------------

// The number of records of the namespace holding each of the words (those holding none absent):
// each word's folded count plus the changes not folded yet, read in one statement so that a
// change is seen either in the list or in its count. The counts are looked up in their index; the
// list's rows come back whole and are added up here, which costs the database nothing per word
// and keeps a read's cost flat while the list waits for its next fold.
std::string read_counts(PgConnection& c, std::int64_t ns_id, const std::vector<std::int64_t>& words,
                        std::unordered_map<std::int64_t, std::uint32_t>& out) {
  if (words.empty()) return {};
  static const std::string sql =
      "SELECT c.word, c.records, NULL::bigint[], NULL::bigint[] FROM word_counts c WHERE c.ns_id = $1::bigint "
      "AND c.word = ANY ($2::bigint[]) UNION ALL SELECT NULL::bigint, NULL::bigint, ch.words, ch.deltas "
      "FROM word_count_changes ch WHERE ch.ns_id = $1::bigint";
  Rows rows = run(c, sql, {int_param(ns_id), int_array(words)});
  if (!rows.ok()) return rows.error;
  const std::unordered_set<std::int64_t> wanted(words.begin(), words.end());
  std::unordered_map<std::int64_t, std::int64_t> sums;  // the wanted words with a count or a change
  auto add = [&](std::int64_t word, std::int64_t delta) {
    if (wanted.count(word)) sums[word] += delta;
  };
  for (int i = 0; i < rows.count(); ++i) {
    if (!rows.null(i, 0)) {
      add(rows.int8(i, 0), rows.int8(i, 1));
      continue;
    }
    std::vector<std::int64_t> changed = int8_array_value(rows, i, 2), deltas = int8_array_value(rows, i, 3);
    for (std::size_t k = 0; k < changed.size() && k < deltas.size(); ++k) add(changed[k], deltas[k]);
  }
  for (const auto& [word, records] : sums) out[word] = static_cast<std::uint32_t>(std::max<std::int64_t>(0, records));
  return {};
}

// The words whose counts the features' weights need and that are not known yet.
void wanted_words(const std::vector<TermCount>& features, const std::unordered_map<std::int64_t, std::uint32_t>& known,
                  std::unordered_set<std::int64_t>& out) {
  for (const TermCount& f : features) {
    for (std::uint64_t w : {f.key, f.first_word, f.second_word}) {
      if (w == 0 || family_of(w) != FeatureFamily::Word) continue;
      auto key = static_cast<std::int64_t>(w);
      if (!known.count(key)) out.insert(key);
    }
  }
}

Param kinds_param(const std::vector<std::string>& kinds) { return bytes_array(kinds); }

// The newest epoch's number: records' epochs are their seq >> 14, as the epoch_keys column makes
// them (migration 6).
const char* const newest_epoch = "((SELECT max(seq) FROM records) >> 14)";

// The epoch keys of the epoch `epoch` (an SQL expression) for a search of the kinds in $4, or of
// every kind: made as the epoch_keys column makes them.
std::string epoch_keys_sql(bool of_kinds, const std::string& epoch) {
  return of_kinds ? "ARRAY(SELECT hashtextextended(encode(k, 'escape'), 0) # " + epoch + " FROM unnest($4::bytea[]) AS k)"
                  : "ARRAY[" + epoch + "]";
}

// The newest `limit` live records of the given kinds whose trigger matches the call, newest
// first: the in-process index's index_trigger_matches, over the trigger keys' GIN index.
Result<std::vector<std::int64_t>> trigger_matches(PgConnection& c, std::int64_t ns_id, const PlannedCall& call,
                                                  const std::vector<std::string>& kinds, std::int64_t now_ms,
                                                  std::size_t limit) {
  std::vector<std::int64_t> out;
  if (call.tool.empty() || limit == 0) return {out, {}};
  const std::uint64_t salt = namespace_salt(ns_id);
  std::vector<std::uint64_t> keys = call_keys(call);
  keys.push_back(0);  // triggers without a literal first word
  std::vector<std::int64_t> slots;
  for (std::uint64_t key : keys) {
    if (kinds.empty()) slots.push_back(trigger_slot(salt, key, nullptr));
    for (const std::string& kind : kinds) slots.push_back(trigger_slot(salt, key, &kind));
  }
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  // The trigger index first, whatever the planner thinks of walking the table newest first; every
  // hit in one statement, since the index gives them in no order: read a page at a time, each page
  // read all the hits again (a query whose call matched none of 20 000 hits read 100 pages). The
  // two newest epochs first: a popular call's triggers are held by thousands of records, and its
  // newest matches are nearly always there. The statement also gives where those epochs begin.
  const std::string filter = std::string(" WHERE ns_id = $1::bigint AND ") + live +
                             (kinds.empty() ? "" : " AND kind = ANY ($4::bytea[])");
  // The records whose trigger keys the call holds, and `also`.
  auto hits = [](const char* also) {
    return std::string("hits AS MATERIALIZED (SELECT seq, applies_to, ns_id, kind, expires_at FROM records "
                       "WHERE trigger_keys && $3::bigint[]") + also + ")";
  };
  static const std::string recent_sql =
      std::string("WITH newest AS MATERIALIZED (SELECT ") + newest_epoch + " AS epoch), " +
      hits(" AND epoch_keys && ARRAY[(SELECT epoch FROM newest), (SELECT epoch FROM newest) - 1]") +
      " SELECT seq, applies_to, ((SELECT epoch FROM newest) - 1) << 14 FROM hits";
  static const std::string all_sql = "WITH " + hits("") + " SELECT seq, applies_to FROM hits";
  std::vector<Param> params = {int_param(ns_id), int_param(now_ms), int_array(slots)};
  if (!kinds.empty()) params.push_back(kinds_param(kinds));
  auto add_matches = [&](const Rows& rows) {
    for (int i = 0; i < rows.count() && out.size() < limit; ++i) {
      if (rows.null(i, 1)) continue;
      for (const Trigger& t : stored_triggers(rows.bytes(i, 1))) {
        if (trigger_matches(t, call)) {
          out.push_back(rows.int8(i, 0));
          break;
        }
      }
    }
  };
  Rows recent = run(c, recent_sql + filter + " ORDER BY seq DESC", params);
  if (!recent.ok()) return {{}, recent.error};
  add_matches(recent);
  if (out.size() >= limit) return {out, {}};
  // Then the hits before where those epochs begin; without a hit there, every hit (the newest may
  // have come meanwhile).
  std::string older = all_sql + filter;
  if (recent.count() > 0) {
    params.push_back(int_param(recent.int8(0, 2)));
    older += " AND seq < $" + std::to_string(params.size()) + "::bigint";
  }
  Rows rest = run(c, older + " ORDER BY seq DESC", params);
  if (!rest.ok()) return {{}, rest.error};
  add_matches(rest);
  return {out, {}};
}

// The best `count` candidates by the in-process index's pre-rank (search_index.h), from the
// postings of the query's rarest words (posting_budget).
Result<std::vector<std::int64_t>> word_candidates(PgConnection& c, std::int64_t ns_id, const RankQuery& query,
                                                  const std::unordered_map<std::int64_t, std::uint32_t>& df,
                                                  std::uint64_t documents, const std::vector<std::string>& kinds,
                                                  std::int64_t now_ms, std::size_t count) {
  struct Word {
    std::size_t position;  // in the query's features: the order the weights are added in
    std::int64_t records;
    float weight;
  };
  std::vector<Word> words;
  for (std::size_t i = 0; i < query.features.size(); ++i) {
    const TermCount& f = query.features[i];
    if (family_of(f.key) != FeatureFamily::Word) continue;
    auto it = df.find(static_cast<std::int64_t>(f.key));
    if (it == df.end() || it->second == 0) continue;
    words.push_back({i, it->second, candidate_weight(f, documents, it->second)});
  }
  if (words.empty()) return {{}, {}};
  // The rarest words first, as far as the budget goes (at least one).
  std::vector<Word> by_rarity = words;
  std::stable_sort(by_rarity.begin(), by_rarity.end(), [](const Word& a, const Word& b) { return a.records < b.records; });
  std::vector<Word> read;
  std::int64_t postings = 0;
  for (const Word& w : by_rarity) {
    if (!read.empty() && postings + w.records > posting_budget) break;
    postings += w.records;
    read.push_back(w);
  }
  std::sort(read.begin(), read.end(), [](const Word& a, const Word& b) { return a.position < b.position; });

  const std::uint64_t salt = namespace_salt(ns_id);
  std::vector<std::int64_t> keys;
  for (const Word& w : read) keys.push_back(salted(query.features[w.position].key, salt));
  // The word index first: filtered by kind inside, the planner would rather read every record
  // of the kind.
  std::string sql =
      std::string("WITH hits AS MATERIALIZED (SELECT w.i, r.seq, r.length, r.ns_id, r.kind, r.expires_at "
                  "FROM unnest($3::bigint[]) WITH ORDINALITY AS w (k, i) "
                  "CROSS JOIN LATERAL (SELECT seq, length, ns_id, kind, expires_at FROM records WHERE words @> ARRAY[w.k]) r) "
                  "SELECT i::int4, seq, length FROM hits WHERE ns_id = $1::bigint AND ") +
      live + (kinds.empty() ? "" : " AND kind = ANY ($4::bytea[])");
  std::vector<Param> params = {int_param(ns_id), int_param(now_ms), int_array(keys)};
  if (!kinds.empty()) params.push_back(kinds_param(kinds));
  // When even the rarest word is held by more records than the budget, its newest holders are the
  // candidates (newest_holders): reading all of them is what made a query's cost grow with the
  // namespace. The epochs are read newest first, each through the word index with the epoch's
  // keys for the kinds asked, each epoch's holders newest first, until there are enough: only the
  // epochs needed are read, and only their holders of those kinds.
  const bool capped = read.size() == 1 && read[0].records > posting_budget;
  Rows rows = capped ? run(c,
                           std::string("SELECT 1::int4, h.seq, h.length FROM generate_series(") + newest_epoch +
                               ", (SELECT min(seq) FROM records) >> 14, -1) AS e (epoch) CROSS JOIN LATERAL ("
                               "WITH hits AS MATERIALIZED (SELECT seq, length, ns_id, kind, expires_at FROM records "
                               "WHERE words @> ARRAY[($3::bigint[])[1]] AND epoch_keys && " +
                               epoch_keys_sql(!kinds.empty(), "e.epoch") + ") SELECT seq, length FROM hits WHERE ns_id = $1::bigint AND " +
                               live + (kinds.empty() ? "" : " AND kind = ANY ($4::bytea[])") +
                               " ORDER BY seq DESC) h LIMIT " + std::to_string(newest_holders),
                           params)
                     : run(c, sql, params);
  if (!rows.ok()) return {{}, rows.error};

  // Added word by word in the query's order, as the in-process index adds them, so that the
  // float sums are the same to the last bit.
  struct Posting {
    std::int32_t word;
    std::int64_t seq;
    float length;
  };
  std::vector<Posting> postings_read;
  postings_read.reserve(static_cast<std::size_t>(rows.count()));
  for (int i = 0; i < rows.count(); ++i) postings_read.push_back({rows.int4(i, 0), rows.int8(i, 1), rows.float4(i, 2)});
  std::stable_sort(postings_read.begin(), postings_read.end(),
                   [](const Posting& a, const Posting& b) { return a.word < b.word; });
  struct Candidate {
    float shared = 0;
    float length = 0;
  };
  std::unordered_map<std::int64_t, Candidate> found;
  for (const Posting& p : postings_read) {
    Candidate& cand = found[p.seq];
    cand.shared += read[static_cast<std::size_t>(p.word - 1)].weight;
    cand.length = p.length;
  }
  struct Ranked {
    float rank;
    std::int64_t seq;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(found.size());
  for (const auto& [seq, cand] : found) ranked.push_back({candidate_rank(cand.shared, cand.length), seq});
  auto better = [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.seq > b.seq;
  };
  if (ranked.size() > count) {
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(), better);
    ranked.resize(count);
  }
  std::sort(ranked.begin(), ranked.end(), better);
  std::vector<std::int64_t> out;
  for (const Ranked& r : ranked) out.push_back(r.seq);
  return {out, {}};
}

Result<std::vector<StoredRecord>> rank_in_namespace(PgConnection& c, std::int64_t ns_id, const std::string& ns,
                                                    const RankQuery& query, const std::vector<std::string>& kinds,
                                                    std::size_t limit, std::int64_t now_ms) {
  std::unordered_map<std::int64_t, std::uint32_t> df;
  std::unordered_set<std::int64_t> wanted = {record_count_key};
  wanted_words(query.features, df, wanted);
  if (std::string error = read_counts(c, ns_id, {wanted.begin(), wanted.end()}, df); !error.empty()) return {{}, error};
  const std::uint64_t documents = df.count(record_count_key) ? df[record_count_key] : 0;

  // A record whose trigger matches the call is certain; the others are scored by their words.
  auto triggered = trigger_matches(c, ns_id, query.call, kinds, now_ms, limit);
  if (!triggered.ok()) return {{}, triggered.error};
  auto candidates = word_candidates(c, ns_id, query, df, documents, kinds, now_ms, candidate_count(limit));
  if (!candidates.ok()) return {{}, candidates.error};
  std::vector<std::int64_t> seqs = triggered.value;
  for (std::int64_t seq : candidates.value)
    if (std::find(seqs.begin(), seqs.end(), seq) == seqs.end()) seqs.push_back(seq);
  if (seqs.empty()) return {{}, {}};

  // The candidates with their stored words, then the counts the scores weigh (every word of a
  // record) of the words not known yet. Two statements: the words' distinct set, made here, cost
  // the database more than the second round trip.
  static const std::string sql = std::string("SELECT ") + record_columns + ", words FROM records WHERE seq = ANY ($1::bigint[])";
  Rows rows = run(c, sql, {int_array(seqs)});
  if (!rows.ok()) return {{}, rows.error};
  const std::uint64_t salt = namespace_salt(ns_id);
  std::unordered_set<std::int64_t> unknown;
  std::unordered_map<std::int64_t, StoredRecord> by_seq;
  for (int i = 0; i < rows.count(); ++i) {
    for (std::int64_t stored : int8_array_value(rows, i, 9)) {
      auto word = static_cast<std::int64_t>(unsalted(stored, salt));
      if (!df.count(word)) unknown.insert(word);
    }
    StoredRecord r = read_record(rows, i, ns);
    by_seq.emplace(r.seq, std::move(r));
  }
  if (std::string error = read_counts(c, ns_id, {unknown.begin(), unknown.end()}, df); !error.empty()) return {{}, error};
  std::vector<StoredRecord> records;  // in the order of seqs, as the in-process index gives them
  for (std::int64_t seq : seqs) {
    auto it = by_seq.find(seq);
    if (it == by_seq.end()) continue;  // forgotten meanwhile
    records.push_back(std::move(it->second));
  }
  auto count_of = [&](std::uint64_t key) -> std::uint32_t {
    auto it = df.find(static_cast<std::int64_t>(key));
    return it == df.end() ? 0 : it->second;
  };
  return {score_records(query, std::move(records), triggered.value, documents, count_of, limit), {}};
}

// ---- writing records -------------------------------------------------------------------------

// A record as stored: what it is, and what the word and trigger indexes need of it.
struct PreparedRecord {
  const NewRecord* record;
  std::int64_t now_ms;  // of its request
  bool counted;
  float length;
  std::vector<std::int64_t> words;  // salted
  std::optional<std::string> trigger_keys;  // bigint[] literal
};

std::string int_literal(const std::vector<std::int64_t>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
  return out + "}";
}

// The trigger index's keys of a record's triggers (a bigint[] literal), each for every kind and
// for the record's own; nothing when it has no trigger.
std::optional<std::string> trigger_slots(std::uint64_t salt, const std::string& kind, std::string_view applies_to_json) {
  if (applies_to_json.empty()) return std::nullopt;
  std::vector<std::int64_t> slots;
  for (const Trigger& t : stored_triggers(applies_to_json)) {
    for (std::uint64_t key : trigger_keys(t)) {
      slots.push_back(trigger_slot(salt, key, nullptr));
      slots.push_back(trigger_slot(salt, key, &kind));
    }
  }
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  if (slots.empty()) return std::nullopt;
  return int_literal(slots);
}

// Every stored trigger's keys made again, after the keys' definition changed (migration 7).
std::string rekey_triggers(PgConnection& c) {
  Rows rows = run_planned_now(c, "SELECT seq, ns_id, kind, applies_to FROM records WHERE applies_to IS NOT NULL", {});
  if (!rows.ok()) return rows.error;
  std::vector<std::int64_t> seqs;
  std::vector<std::optional<std::string>> keys;
  for (int i = 0; i < rows.count(); ++i) {
    seqs.push_back(rows.int8(i, 0));
    keys.push_back(trigger_slots(namespace_salt(rows.int8(i, 1)), rows.bytes(i, 2), rows.bytes(i, 3)));
  }
  if (seqs.empty()) return {};
  Rows updated = run_planned_now(c, "UPDATE records r SET trigger_keys = u.keys::bigint[] FROM unnest($1::bigint[], $2::text[]) "
                        "AS u (seq, keys) WHERE r.seq = u.seq",
                     {int_array(seqs), text_array(keys)});
  return updated.ok() ? std::string() : updated.error;
}

}  // namespace

bool is_postgres_url(std::string_view location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string redacted_url(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t at = authority.rfind('@');
  std::string out(url);
  if (at != std::string_view::npos) {
    std::size_t colon = authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) out.replace(start + colon + 1, at - colon - 1, "***");
  }
  // A password may also come as a parameter.
  for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    std::size_t value = p + 9, stop = out.find('&', value);
    out.replace(value, (stop == std::string::npos ? out.size() : stop) - value, "***");
  }
  return out;
}

Result<PostgresStore*> open_postgres_store(const std::string& url) {
  auto store = std::make_unique<PostgresStore>();
  store->url = url;
  std::string error;
  std::unique_ptr<PgConnection> c = connect(url, error);
  if (!c) return {nullptr, error};
  // Servers starting together take turns; the lock is per schema, so that databases kept in
  // schemas of one database (the tests) migrate side by side.
  error = transaction(*c, [&]() -> std::string {
    Rows locked = run(*c, "SELECT pg_advisory_xact_lock($1::int4, hashtext(current_schema()) + $2::int4)",
                      {int_param(lock_class), int_param(migration_lock)});
    if (!locked.ok()) return locked.error;
    if (std::string e = run_script(*c,
                                   "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
                                   "applied_at timestamptz NOT NULL DEFAULT now())");
        !e.empty())
      return e;
    Rows current = run(*c, "SELECT coalesce(max(version), 0)::bigint FROM schema_migrations");
    if (!current.ok()) return current.error;
    std::int64_t version = current.int8(0, 0);
    std::int64_t newest = std::size(migrations) ? migrations[std::size(migrations) - 1].version : 0;
    if (version > newest)
      return "the database's schema is at version " + std::to_string(version) + ", newer than this server's " +
             std::to_string(newest) + "; upgrade tavrin-memory-server";
    for (const Migration& m : migrations) {
      if (m.version <= version) continue;
      std::string e = m.sql ? run_script(*c, m.sql) : std::string();
      if (e.empty() && m.then) e = m.then(*c);
      if (!e.empty()) return "migration " + std::to_string(m.version) + ": " + e;
      Rows done = run(*c, "INSERT INTO schema_migrations (version, name) VALUES ($1::int4, $2::text)",
                      {int_param(m.version), text_param(m.name)});
      if (!done.ok()) return done.error;
    }
    return {};
  });
  if (!error.empty()) {
    PQfinish(c->conn);
    return {nullptr, "preparing the schema in " + redacted_url(url) + ": " + error};
  }
  // Prepared statements made before the migration could not see its tables.
  PQfinish(c->conn);
  return {store.release(), {}};
}

void close_postgres_store(PostgresStore* store) {
  if (!store) return;
  for (auto& c : store->idle) PQfinish(c->conn);
  delete store;
}

namespace pg {

namespace {

// A server keeps at most this many live keys in mind (a team has a few dozen).
constexpr std::size_t max_live_keys_kept = 1'024;

// Forgets a key the server kept in mind: a write found it revoked.
void forget_live_key(PostgresStore& s, std::int64_t key_id) {
  std::lock_guard lock(s.keys_mu);
  std::erase_if(s.live_keys, [&](const auto& entry) { return entry.second.key_id == key_id; });
}

// A record of a batch, with the time of the request it came in.
struct BatchRecord {
  const NewRecord* record;
  std::int64_t now_ms;
};

// Stores the records of one namespace and one writer in one statement: all or none.
// Sets `fold` when the pending changes of word counts are due to be folded.
std::string write_group(PostgresStore& s, std::string_view ns, const std::vector<BatchRecord>& batch,
                        std::int64_t now_ms, const Actor* actor, bool& fold) {
  Lease lease(s);
  if (!lease.c) return lease.error;
  PgConnection& c = *lease.c;
  auto id = namespace_id(s, c, ns, true);
  if (!id.ok() || !id.value) {
    lease.discard_if_broken();
    return id.ok() ? "namespace could not be made" : id.error;
  }
  const std::int64_t ns_id = *id.value;
  const std::uint64_t salt = namespace_salt(ns_id);

  // A later record with the same id replaces an earlier one: only the last is stored, in its
  // place in the requests' order.
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < batch.size(); ++i) last[batch[i].record->id] = i;
  std::vector<PreparedRecord> kept;
  CountChanges added;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const NewRecord& r = *batch[i].record;
    if (last[r.id] != i) continue;
    PreparedRecord p{&r, batch[i].now_ms, r.kind != "intervention", 0, {}, std::nullopt};
    if (p.counted) {
      std::vector<TermCount> features = text_features(r.text);
      p.length = record_length(features);
      for (const TermCount& f : features) {
        if (family_of(f.key) != FeatureFamily::Word) continue;
        p.words.push_back(salted(f.key, salt));
        ++added[static_cast<std::int64_t>(f.key)];
      }
      ++added[record_count_key];
    }
    p.trigger_keys = trigger_slots(salt, r.kind, r.applies_to_json);
    kept.push_back(std::move(p));
  }

  std::vector<std::optional<std::string>> ids, kinds, texts, tags, metas, applies, words, triggers;
  std::vector<std::optional<std::int64_t>> ts, ttl, expires;
  std::vector<std::string> lengths, counted, plain_ids;
  for (const PreparedRecord& p : kept) {
    const NewRecord& r = *p.record;
    ids.push_back(r.id);
    plain_ids.push_back(r.id);
    kinds.push_back(r.kind);
    texts.push_back(r.text);
    tags.push_back(r.tags_json);
    metas.push_back(r.meta_json);
    ts.push_back(r.ts);
    ttl.push_back(r.ttl_days);
    expires.push_back(r.ttl_days ? std::optional<std::int64_t>(p.now_ms + *r.ttl_days * ms_per_day) : std::nullopt);
    applies.push_back(r.applies_to_json.empty() ? std::nullopt : std::optional<std::string>(r.applies_to_json));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(p.length));
    lengths.push_back(buf);
    counted.push_back(p.counted ? "t" : "f");
    words.push_back(int_literal(p.words));
    triggers.push_back(p.trigger_keys);
  }
  auto plain_array = [](const std::vector<std::string>& v) {
    std::string out = "{";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
    return text_param(out + "}");
  };
  std::vector<Param> params = {
      int_param(ns_id),          bytes_array(ids),       bytes_array(kinds),       bytes_array(texts),
      bytes_array(tags),         bytes_array(metas),     optional_int_array(ts),   optional_int_array(ttl),
      optional_int_array(expires), bytes_array(applies), plain_array(counted),     plain_array(lengths),
      text_array(words),         text_array(triggers)};
  std::vector<std::int64_t> added_words, added_counts;
  for (const auto& [word, count] : added) {
    added_words.push_back(word);
    added_counts.push_back(count);
  }
  params.push_back(int_param(now_ms));
  params.push_back(actor && actor->key_id ? int_param(actor->key_id) : null_param());
  params.push_back(actor ? text_param(actor->owner) : null_param());
  params.push_back(text_param(ns));
  params.push_back(actor ? text_param(ids_json(plain_ids)) : null_param());
  params.push_back(int_param(static_cast<std::int64_t>(batch.size())));
  params.push_back(int_array(added_words));
  params.push_back(int_array(added_counts));

  // The new records and the audit's note ($1 to $20); the same in both statements below, which then
  // add the word counts' changes to those not folded yet and give the change's number. Nothing is
  // written when the writer's key ($16) is no longer live: the server may have taken the key from
  // what it remembered, and a key revoked meanwhile, on any server, writes nothing.
  static const std::string made_and_logged =
      "allowed AS (SELECT $16::bigint IS NULL OR EXISTS (SELECT 1 FROM api_keys k WHERE k.key_id = $16::bigint "
      "  AND k.revoked_at IS NULL) AS live), "
      "made AS (INSERT INTO records (ns_id, id, kind, text, tags, meta, ts, ttl_days, expires_at, applies_to, "
      "  counted, length, words, trigger_keys) "
      "  SELECT $1::bigint, id, kind, text, tags, meta, ts, ttl, expires, applies, counted, length, "
      "  words::bigint[], triggers::bigint[] FROM unnest($2::bytea[], $3::bytea[], $4::bytea[], "
      "  $5::bytea[], $6::bytea[], $7::bigint[], $8::bigint[], $9::bigint[], $10::bytea[], "
      "  $11::boolean[], $12::real[], $13::text[], $14::text[]) WITH ORDINALITY AS n (id, kind, text, "
      "  tags, meta, ts, ttl, expires, applies, counted, length, words, triggers, position) "
      "  WHERE (SELECT live FROM allowed) ORDER BY position RETURNING 1), "
      "logged AS (INSERT INTO audit (at, key_id, owner, action, target, record_ids, count) "
      "  SELECT $15::bigint, $16::bigint, $17::text, 'write', $18::text, $19::text, $20::bigint "
      "  WHERE $17::text IS NOT NULL AND (SELECT live FROM allowed) RETURNING 1)";
  static const std::string change_added =
      "added AS (INSERT INTO word_count_changes (ns_id, words, deltas) SELECT $1::bigint, words, deltas FROM changed "
      "  WHERE cardinality(words) > 0 AND (SELECT live FROM allowed) RETURNING change_id) "
      "SELECT (SELECT live FROM allowed), (SELECT change_id FROM added)";
  // The records replaced are looked up one id at a time (a subquery per id, which the planner
  // never turns into a join), so the id index serves each whatever the statistics say: joined to
  // the ids, the prepared statement's generic plan, made while the table was small, read every
  // record of the namespace on every write.
  // One statement, so one round trip: the records it replaces go, the new ones come in, the audit
  // notes it, and the word counts change by what went and what came. $23 is the salt of the
  // replaced records' stored words.
  static const std::string sql =
      "WITH " + made_and_logged + ", gone AS (DELETE FROM records r WHERE (SELECT live FROM allowed) AND r.seq = ANY (ARRAY(SELECT (SELECT seq FROM records "
      "  WHERE ns_id = $1::bigint AND sha256(id) = sha256(g.id) AND id = g.id) FROM unnest($2::bytea[]) AS g (id))) "
      "  RETURNING r.counted, r.words), "
      "changes (word, delta) AS ("
      "  SELECT w # $23::bigint, -count(*) FROM gone, unnest(gone.words) AS w GROUP BY 1 "
      "  UNION ALL SELECT -1::bigint, -count(*) FILTER (WHERE counted) FROM gone "
      "  UNION ALL SELECT * FROM unnest($21::bigint[], $22::bigint[])), "
      "merged AS (SELECT word, sum(delta)::bigint AS delta FROM changes GROUP BY word HAVING sum(delta) <> 0), "
      "changed AS (SELECT coalesce(array_agg(word ORDER BY word), '{}') AS words, "
      "  coalesce(array_agg(delta ORDER BY word), '{}') AS deltas FROM merged), " + change_added;
  // Most writes bring ids the namespace does not hold yet. For them a statement without the
  // replaced records' part, prepared once: it has no plan to choose (the inserts' unique indexes
  // find any stored id), so its generic plan cannot go stale, and it saves the 0.3 ms of planning
  // the full statement costs. An id already stored (or stored at this moment by another server)
  // fails it whole, and the full statement replaces. Its parameters are the full one's but the salt.
  static const std::string fresh_sql =
      "WITH " + made_and_logged + ", changed AS (SELECT $21::bigint[] AS words, $22::bigint[] AS deltas), " +
      change_added;
  std::vector<Param> full_params;  // made only when a stored id is written again
  std::int64_t change_id = 0;
  bool key_live = true;
  auto read_outcome = [&](const Rows& rows) {
    key_live = rows.count() == 1 && rows.boolean(0, 0);
    change_id = rows.count() == 1 && !rows.null(0, 1) ? rows.int8(0, 1) : 0;
  };
  std::string error = retried(c, [&]() -> std::string {
    Rows fresh = run(c, fresh_sql, params);
    if (fresh.ok()) {
      read_outcome(fresh);
      return {};
    }
    if (c.last_state != "23505") return fresh.error;
    if (full_params.empty()) {
      full_params = params;
      full_params.push_back(int_param(static_cast<std::int64_t>(salt)));
    }
    Rows done = run_planned_now(c, sql, full_params);
    if (!done.ok()) return done.error;
    read_outcome(done);
    return {};
  });
  if (!error.empty()) {
    lease.discard_if_broken();
    return error;
  }
  if (!key_live) {
    forget_live_key(s, actor ? actor->key_id : 0);
    return std::string(key_revoked_error);
  }
  if (change_id > 0 && (change_id % fold_every == 0 || added.size() >= fold_at_words || s.fold_due)) fold = true;
  return {};
}

// Stores a batch of requests: those of one namespace and one writer together, in arrival order.
// True when the pending changes of word counts are due to be folded.
bool write_batch(PostgresStore& s, const std::vector<PendingWrite*>& batch) {
  bool fold = false;
  std::vector<bool> taken(batch.size(), false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (taken[i]) continue;
    std::vector<PendingWrite*> group;
    std::vector<BatchRecord> records;
    for (std::size_t j = i; j < batch.size(); ++j) {
      const Actor* a = batch[i]->actor;
      const Actor* b = batch[j]->actor;
      bool same_writer = (!a && !b) || (a && b && a->key_id == b->key_id && a->owner == b->owner);
      if (taken[j] || batch[j]->ns != batch[i]->ns || !same_writer) continue;
      taken[j] = true;
      group.push_back(batch[j]);
      for (const NewRecord& r : *batch[j]->records) records.push_back({&r, batch[j]->now_ms});
    }
    std::string error = write_group(s, batch[i]->ns, records, group.back()->now_ms, batch[i]->actor, fold);
    for (PendingWrite* w : group) w->error = error;
  }
  return fold;
}

// Folds the pending changes of word counts on a connection of its own. A fold that fails, or that
// found another server folding, leaves them pending, where readers still count them; this
// server's next write tries again.
void fold_pending_counts(PostgresStore& s) {
  Lease lease(s);
  Result<bool> folded = lease.c ? fold_counts(*lease.c) : Result<bool>{false, lease.error};
  if (!folded.ok()) lease.discard_if_broken();
  s.fold_due = !folded.value;
}

}  // namespace

// Concurrent writes go together: while one statement runs, the writes that arrive wait, and the
// first of them then stores them all in one. The records of many writers share their words, so
// a batch's changes of counts are one row with each word once; on this machine one writer's
// statement and eight's cost about the same.
Result<std::size_t> write_records(PostgresStore& s, std::string_view ns, const std::vector<NewRecord>& records,
                                  std::int64_t now_ms, const Actor* actor) {
  if (records.empty()) return {0, {}};
  PendingWrite me{ns, &records, now_ms, actor, {}, false};
  bool fold = false;
  std::unique_lock lock(s.batch_mu);
  s.batch_queue.push_back(&me);
  while (!me.done) {
    if (s.batch_running) {
      s.batch_done.wait(lock);
      continue;
    }
    s.batch_running = true;
    std::vector<PendingWrite*> batch;
    batch.swap(s.batch_queue);
    lock.unlock();
    fold = write_batch(s, batch);
    lock.lock();
    for (PendingWrite* w : batch) w->done = true;
    s.batch_running = false;
    s.batch_done.notify_all();
  }
  lock.unlock();
  // After the batch's writers were let go, and while the next batch is being written.
  if (fold) fold_pending_counts(s);
  if (!me.error.empty()) return {0, me.error};
  return {records.size(), {}};
}

// ---- the viewer's reads: a filtered timeline both ways, record outlines, every namespace's counts

namespace {

// The conditions of a viewer's filter after the namespace and liveness, its values appended to
// `params` (so numbered after those already there). Tags are matched as whole elements of the
// record's tags array.
std::string filter_sql(const TimelineFilter& f, std::vector<Param>& params) {
  auto next = [&](Param p) {
    params.push_back(std::move(p));
    return "$" + std::to_string(params.size());
  };
  std::string sql;
  if (!f.kinds.empty()) sql += " AND kind = ANY (" + next(kinds_param(f.kinds)) + "::bytea[])";
  for (const std::string& tag : f.tags)
    sql += " AND convert_from(tags, 'UTF8')::jsonb @> jsonb_build_array(" + next(text_param(tag)) + "::text)";
  if (f.since_ts) sql += " AND ts >= " + next(int_param(*f.since_ts)) + "::bigint";
  if (f.until_ts) sql += " AND ts < " + next(int_param(*f.until_ts)) + "::bigint";
  return sql;
}

// A page of the filtered timeline after (older) or before (newer, oldest first) the cursor.
Result<std::vector<StoredRecord>> timeline_page(PostgresStore& s, std::string_view ns, std::size_t limit,
                                                std::int64_t now_ms, std::optional<TimelineCursor> from,
                                                bool newer, const TimelineFilter& filter) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  auto id = namespace_id(s, *lease.c, ns, false);
  if (!id.ok()) return {{}, id.error};
  if (!id.value) return {{}, {}};
  std::vector<Param> params = {int_param(*id.value), int_param(now_ms)};
  std::string sql = std::string("SELECT ") + record_columns + " FROM records WHERE ns_id = $1::bigint AND " + live +
                    filter_sql(filter, params);
  if (from) {
    std::string ts = "$" + std::to_string(params.size() + 1), seq = "$" + std::to_string(params.size() + 2);
    params.push_back(int_param(from->ts));
    params.push_back(int_param(from->seq));
    const char* cmp = newer ? " > " : " < ";
    sql += " AND (ts" + std::string(cmp) + ts + "::bigint OR (ts = " + ts + "::bigint AND seq" + cmp + seq + "::bigint))";
  }
  params.push_back(int_param(static_cast<std::int64_t>(limit)));
  sql += newer ? " ORDER BY ts ASC, seq ASC" : " ORDER BY ts DESC, seq DESC";
  sql += " LIMIT $" + std::to_string(params.size()) + "::bigint";
  auto out = read_records(*lease.c, ns, sql, params);
  if (!out.ok()) lease.discard_if_broken();
  return out;
}

}  // namespace

Result<std::vector<StoredRecord>> newer_records(PostgresStore& s, std::string_view ns, std::size_t limit,
                                                std::int64_t now_ms, TimelineCursor from,
                                                const TimelineFilter& filter) {
  return timeline_page(s, ns, limit, now_ms, from, true, filter);
}

Result<std::size_t> scan_records(PostgresStore& s, std::string_view ns, const TimelineFilter& filter,
                                 std::int64_t now_ms, const std::function<void(const RecordOutline&)>& visit) {
  Lease lease(s);
  if (!lease.c) return {0, lease.error};
  auto id = namespace_id(s, *lease.c, ns, false);
  if (!id.ok()) return {0, id.error};
  if (!id.value) return {0, {}};
  std::vector<Param> params = {int_param(*id.value), int_param(now_ms)};
  std::string sql = "SELECT kind, ts, tags, substring(text from 1 for 64) FROM records WHERE ns_id = $1::bigint AND " +
                    std::string(live) + filter_sql(filter, params);
  Rows rows = run(*lease.c, sql, params);
  if (!rows.ok()) {
    lease.discard_if_broken();
    return {0, rows.error};
  }
  RecordOutline outline;
  for (int i = 0; i < rows.count(); ++i) {
    outline.kind = rows.bytes(i, 0);
    outline.ts = rows.int8(i, 1);
    outline.tags_json = rows.bytes(i, 2);
    outline.text_head = rows.bytes(i, 3);
    visit(outline);
  }
  return {static_cast<std::size_t>(rows.count()), {}};
}

Result<std::vector<std::pair<std::string, NamespaceStats>>> every_namespace_stats(PostgresStore& s, std::int64_t now_ms) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  Rows rows = run(*lease.c,
                  "SELECT n.name, r.kind, count(*)::bigint, min(r.ts), max(r.ts) FROM records r JOIN namespaces n "
                  "USING (ns_id) WHERE r.expires_at IS NULL OR r.expires_at > $1::bigint GROUP BY n.name, r.kind "
                  "ORDER BY n.name COLLATE \"C\", r.kind",
                  {int_param(now_ms)});
  if (!rows.ok()) {
    lease.discard_if_broken();
    return {{}, rows.error};
  }
  std::vector<std::pair<std::string, NamespaceStats>> out;
  for (int i = 0; i < rows.count(); ++i) {
    std::string ns = rows.bytes(i, 0);
    if (out.empty() || out.back().first != ns) out.emplace_back(std::move(ns), NamespaceStats{});
    NamespaceStats& st = out.back().second;
    add_kind(st, rows.bytes(i, 1), rows.int8(i, 2), rows.int8(i, 3), rows.int8(i, 4));
  }
  return {std::move(out), {}};
}

Result<std::vector<StoredRecord>> timeline(PostgresStore& s, std::string_view ns, std::size_t limit,
                                           std::int64_t now_ms, std::optional<TimelineCursor> after,
                                           const TimelineFilter& filter) {
  if (!after && filter.empty()) return recent_records(s, ns, {}, limit, now_ms);
  return timeline_page(s, ns, limit, now_ms, after, false, filter);
}

Result<std::vector<StoredRecord>> recent_records(PostgresStore& s, std::string_view ns,
                                                 const std::vector<std::string>& kinds, std::size_t limit,
                                                 std::int64_t now_ms) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  auto id = namespace_id(s, *lease.c, ns, false);
  if (!id.ok()) return {{}, id.error};
  if (!id.value) return {{}, {}};
  std::vector<Param> params = {int_param(*id.value), int_param(now_ms), int_param(static_cast<std::int64_t>(limit))};
  std::string sql = std::string("SELECT ") + record_columns + " FROM records WHERE ns_id = $1::bigint AND " + live;
  if (!kinds.empty()) {
    sql += " AND kind = ANY ($4::bytea[])";
    params.push_back(kinds_param(kinds));
  }
  sql += " ORDER BY ts DESC, seq DESC LIMIT $3::bigint";
  auto out = read_records(*lease.c, ns, sql, params);
  if (!out.ok()) lease.discard_if_broken();
  return out;
}

Result<NamespaceStats> namespace_stats(PostgresStore& s, std::string_view ns, std::int64_t now_ms) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  auto id = namespace_id(s, *lease.c, ns, false);
  if (!id.ok()) return {{}, id.error};
  NamespaceStats st;
  if (!id.value) return {st, {}};
  Rows rows = run(*lease.c,
                  std::string("SELECT kind, count(*)::bigint, min(ts), max(ts) FROM records WHERE ns_id = $1::bigint AND ") +
                      live + " GROUP BY kind ORDER BY kind",
                  {int_param(*id.value), int_param(now_ms)});
  if (!rows.ok()) {
    lease.discard_if_broken();
    return {{}, rows.error};
  }
  for (int i = 0; i < rows.count(); ++i) {
    add_kind(st, rows.bytes(i, 0), rows.int8(i, 1), rows.int8(i, 2), rows.int8(i, 3));
  }
  return {std::move(st), {}};
}

Result<std::vector<StoredRecord>> ranked_records(PostgresStore& s, const std::vector<std::string>& namespaces,
                                                 std::string_view text, const std::vector<std::string>& kinds,
                                                 std::size_t limit, std::int64_t now_ms) {
  const RankQuery query = rank_query(text);
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  std::vector<StoredRecord> all;
  for (const std::string& ns : namespaces) {
    auto id = namespace_id(s, *lease.c, ns, false);
    if (!id.ok()) {
      lease.discard_if_broken();
      return {{}, id.error};
    }
    if (!id.value) continue;
    auto part = rank_in_namespace(*lease.c, *id.value, ns, query, kinds, limit, now_ms);
    if (!part.ok()) {
      lease.discard_if_broken();
      return {{}, part.error};
    }
    for (StoredRecord& r : part.value) all.push_back(std::move(r));
  }
  merge_ranked(all, limit);
  return {std::move(all), {}};
}

Result<std::optional<StoredRecord>> find_record(PostgresStore& s, std::string_view ns, std::string_view id,
                                                std::int64_t now_ms) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  auto ns_id = namespace_id(s, *lease.c, ns, false);
  if (!ns_id.ok()) return {{}, ns_id.error};
  if (!ns_id.value) return {std::nullopt, {}};
  auto found = read_records(*lease.c, ns,
                            std::string("SELECT ") + record_columns +
                                " FROM records WHERE ns_id = $1::bigint AND sha256(id) = sha256($3::bytea) AND id = $3::bytea AND " + live,
                            {int_param(*ns_id.value), int_param(now_ms), bytes_param(id)});
  if (!found.ok()) {
    lease.discard_if_broken();
    return {{}, found.error};
  }
  if (found.value.empty()) return {std::nullopt, {}};
  return {std::move(found.value.front()), {}};
}

Result<bool> forget_record(PostgresStore& s, std::string_view ns, std::string_view id, const Actor* actor) {
  Lease lease(s);
  if (!lease.c) return {false, lease.error};
  PgConnection& c = *lease.c;
  auto ns_id = namespace_id(s, c, ns, false);
  if (!ns_id.ok()) return {false, ns_id.error};
  if (!ns_id.value) return {false, {}};
  std::size_t deleted = 0;
  std::string error = transaction(c, [&]() -> std::string {
    std::map<std::int64_t, CountChanges> changes;
    auto gone = delete_records(c, "", "r.ns_id = $1::bigint AND sha256(r.id) = sha256($2::bytea) AND r.id = $2::bytea",
                               {int_param(*ns_id.value), bytes_param(id)}, changes);
    if (!gone.ok()) return gone.error;
    deleted = gone.value;
    if (std::string e = apply_all_counts(c, changes); !e.empty()) return e;
    if (deleted == 0) return {};
    return audit(c, actor, "forget", ns, ids_json({std::string(id)}), static_cast<std::int64_t>(deleted), wall_ms());
  });
  if (!error.empty()) {
    lease.discard_if_broken();
    return {false, error};
  }
  return {deleted > 0, {}};
}

Result<std::size_t> forget_namespace(PostgresStore& s, std::string_view ns, const Actor* actor) {
  Lease lease(s);
  if (!lease.c) return {0, lease.error};
  PgConnection& c = *lease.c;
  auto ns_id = namespace_id(s, c, ns, false);
  if (!ns_id.ok()) return {0, ns_id.error};
  if (!ns_id.value) return {0, {}};
  std::size_t deleted = 0;
  std::string error = transaction(c, [&]() -> std::string {
    std::map<std::int64_t, CountChanges> changes;
    auto gone = delete_records(c, "", "r.ns_id = $1::bigint", {int_param(*ns_id.value)}, changes);
    if (!gone.ok()) return gone.error;
    deleted = gone.value;
    if (std::string e = apply_all_counts(c, changes); !e.empty()) return e;
    return audit(c, actor, "forget_namespace", ns, std::nullopt, static_cast<std::int64_t>(deleted), wall_ms());
  });
  if (!error.empty()) {
    lease.discard_if_broken();
    return {0, error};
  }
  // Every word of the namespace changed: folded now rather than added up by every read meanwhile.
  if (deleted > 0) fold_counts(c);
  return {deleted, {}};
}

Result<std::vector<NamespaceCount>> list_namespaces(PostgresStore& s, std::int64_t now_ms) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  Rows rows = run(*lease.c,
                  "SELECT n.name, count(*)::bigint, max(r.ts) FROM records r JOIN namespaces n USING (ns_id) "
                  "WHERE r.expires_at IS NULL OR r.expires_at > $1::bigint GROUP BY n.name ORDER BY n.name COLLATE \"C\"",
                  {int_param(now_ms)});
  if (!rows.ok()) {
    lease.discard_if_broken();
    return {{}, rows.error};
  }
  std::vector<NamespaceCount> out;
  for (int i = 0; i < rows.count(); ++i) out.push_back({rows.bytes(i, 0), rows.int8(i, 1), rows.int8(i, 2)});
  return {std::move(out), {}};
}

Result<std::size_t> purge_expired(PostgresStore& s, std::int64_t now_ms) {
  Lease lease(s);
  if (!lease.c) return {0, lease.error};
  PgConnection& c = *lease.c;
  std::size_t deleted = 0;
  std::string error = transaction(c, [&]() -> std::string {
    deleted = 0;
    // One server purges at a time; the others find the work done.
    auto locked = took_lock(c, purge_lock);
    if (!locked.ok()) return locked.error;
    if (!locked.value) return {};
    std::map<std::int64_t, CountChanges> changes;
    auto gone = delete_records(c, "", "r.expires_at IS NOT NULL AND r.expires_at <= $1::bigint", {int_param(now_ms)}, changes);
    if (!gone.ok()) return gone.error;
    deleted = gone.value;
    return apply_all_counts(c, changes);
  });
  if (!error.empty()) {
    lease.discard_if_broken();
    return {0, error};
  }
  // Changes left in the list when the writes stopped (a fold due when another server was folding)
  // are folded here, within the minute: every read adds the list up until then.
  Rows left = run(c, "SELECT EXISTS (SELECT 1 FROM word_count_changes)");
  if (deleted > 0 || (left.ok() && left.count() == 1 && left.boolean(0, 0))) {
    Result<bool> folded = fold_counts(c);
    if (folded.ok() && folded.value) s.fold_due = false;
  }
  return {deleted, {}};
}

Result<AddedFacts> add_facts(PostgresStore& s, std::string_view kg, const std::vector<Fact>& facts,
                             const std::optional<std::string>& idempotency_key, std::int64_t now_ms,
                             const Actor* actor) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  PgConnection& c = *lease.c;
  std::vector<std::optional<std::string>> keys, subjects, predicates, objects;
  for (const Fact& f : facts) {
    // Parts may be long: a fact is unique by the digest of its three parts, each length-prefixed.
    std::string joined;
    for (const std::string* part : {&f.subject, &f.predicate, &f.object}) joined += std::to_string(part->size()) + ":" + *part;
    keys.push_back(sha256_hex(joined, 32));
    subjects.push_back(f.subject);
    predicates.push_back(f.predicate);
    objects.push_back(f.object);
  }
  AddedFacts result;
  std::string error = transaction(c, [&]() -> std::string {
    result = {};
    if (idempotency_key) {
      Rows seen = run(c, "SELECT added FROM fact_batches WHERE kg = $1::text AND idempotency_key = $2::bytea",
                      {text_param(kg), bytes_param(*idempotency_key)});
      if (!seen.ok()) return seen.error;
      if (seen.count() > 0) {
        result.replayed = true;
        return {};
      }
    }
    if (!facts.empty()) {
      Rows added = run(c,
                       "INSERT INTO facts (kg, fact_key, subject, predicate, object, added_at) "
                       "SELECT $1::text, k, s, p, o, $6::bigint FROM unnest($2::text[], $3::bytea[], $4::bytea[], $5::bytea[]) "
                       "WITH ORDINALITY AS f (k, s, p, o, n) ORDER BY n ON CONFLICT (kg, fact_key) DO NOTHING",
                       {text_param(kg), text_array(keys), bytes_array(subjects), bytes_array(predicates),
                        bytes_array(objects), int_param(now_ms)});
      if (!added.ok()) return added.error;
      result.added = static_cast<std::size_t>(added.affected());
    }
    if (idempotency_key) {
      Rows batch = run(c,
                       "INSERT INTO fact_batches (kg, idempotency_key, added, added_at) "
                       "VALUES ($1::text, $2::bytea, $3::bigint, $4::bigint)",
                       {text_param(kg), bytes_param(*idempotency_key), int_param(static_cast<std::int64_t>(result.added)),
                        int_param(now_ms)});
      if (!batch.ok()) return batch.error;
    }
    return audit(c, actor, "add_facts", kg, std::nullopt, static_cast<std::int64_t>(result.added), now_ms);
  });
  if (!error.empty()) {
    lease.discard_if_broken();
    return {{}, error};
  }
  return {result, {}};
}

Result<std::vector<Fact>> graph_facts(PostgresStore& s, std::string_view kg) {
  Lease lease(s);
  if (!lease.c) return {{}, lease.error};
  Rows rows = run(*lease.c, "SELECT subject, predicate, object FROM facts WHERE kg = $1::text ORDER BY seq DESC",
                  {text_param(kg)});
  if (!rows.ok()) {
    lease.discard_if_broken();
    return {{}, rows.error};
  }
  std::vector<Fact> out;
  for (int i = 0; i < rows.count(); ++i) out.push_back({rows.bytes(i, 0), rows.bytes(i, 1), rows.bytes(i, 2)});
  return {std::move(out), {}};
}

}  // namespace pg

// ---- scoped keys -----------------------------------------------------------------------------

namespace {

const char* const sqlite_has_no_keys =
    "scoped keys live in a PostgreSQL database (--db postgresql://...); a SQLite server uses its key file";

// The keys' secret when this server has read it already; empty before.
std::string known_key_secret(PostgresStore& s) {
  std::lock_guard lock(s.secret_mu);
  return s.key_secret;
}

// The secret of the keys' hash: made once by the migration, then never changed, so it is kept.
Result<std::string> key_secret(PostgresStore& s, PgConnection& c) {
  if (std::string known = known_key_secret(s); !known.empty()) return {std::move(known), {}};
  Rows rows = run(c, "SELECT secret FROM key_secret");
  if (!rows.ok()) return {{}, rows.error};
  if (rows.count() != 1 || rows.bytes(0, 0).size() < 32) return {{}, "the key secret is missing from the database"};
  std::lock_guard lock(s.secret_mu);
  s.key_secret = rows.bytes(0, 0);
  return {s.key_secret, {}};
}

const char* const key_columns = "key_id, owner, key_hint, read_namespaces, write_namespaces, created_at, revoked_at";

StoredKey read_key(const Rows& rows, int i) {
  StoredKey k;
  k.key_id = rows.int8(i, 0);
  k.owner = rows.bytes(i, 1);
  k.hint = rows.bytes(i, 2);
  k.read = text_array_value(rows, i, 3);
  k.write = text_array_value(rows, i, 4);
  k.created_at = rows.int8(i, 5);
  if (!rows.null(i, 6)) k.revoked_at = rows.int8(i, 6);
  return k;
}

// Who ran the keys command, for the audit.
std::string local_user() {
  if (const passwd* pw = getpwuid(geteuid())) return std::string("local user ") + pw->pw_name;
  return "local user " + std::to_string(geteuid());
}

Param patterns_param(const std::vector<std::string>& patterns) {
  std::vector<std::optional<std::string>> all(patterns.begin(), patterns.end());
  return text_array(all);
}

}  // namespace

Result<NewKey> add_key(Store& store, const std::string& owner, const std::vector<std::string>& read,
                       const std::vector<std::string>& write, std::int64_t now_ms) {
  PostgresStore* s = postgres_store(store);
  if (!s) return {{}, sqlite_has_no_keys};
  Lease lease(*s);
  if (!lease.c) return {{}, lease.error};
  PgConnection& c = *lease.c;
  auto secret = key_secret(*s, c);
  if (!secret.ok()) return {{}, secret.error};
  std::optional<std::string> key = generate_key();
  if (!key) return {{}, "the kernel gave no random bytes for a key"};
  NewKey made;
  made.key = *key;
  Actor admin{0, local_user()};
  std::string error = transaction(c, [&]() -> std::string {
    Rows rows = run(c,
                    "INSERT INTO api_keys (owner, read_namespaces, write_namespaces, key_hash, key_hint, created_at) "
                    "VALUES ($1::text, $2::text[], $3::text[], $4::bytea, $5::text, $6::bigint) RETURNING key_id",
                    {text_param(owner), patterns_param(read), patterns_param(write),
                     bytes_param(hmac_sha256(secret.value, *key)), text_param(key->substr(0, 7)), int_param(now_ms)});
    if (!rows.ok()) return rows.error;
    made.key_id = rows.int8(0, 0);
    return audit(c, &admin, "key_add", owner, "[" + std::to_string(made.key_id) + "]", 1, now_ms);
  });
  if (!error.empty()) return {{}, error};
  return {std::move(made), {}};
}

Result<std::vector<StoredKey>> list_keys(Store& store) {
  PostgresStore* s = postgres_store(store);
  if (!s) return {{}, sqlite_has_no_keys};
  Lease lease(*s);
  if (!lease.c) return {{}, lease.error};
  Rows rows = run(*lease.c, std::string("SELECT ") + key_columns + " FROM api_keys ORDER BY key_id");
  if (!rows.ok()) return {{}, rows.error};
  std::vector<StoredKey> out;
  for (int i = 0; i < rows.count(); ++i) out.push_back(read_key(rows, i));
  return {std::move(out), {}};
}

Result<std::optional<StoredKey>> revoke_key(Store& store, std::int64_t key_id, std::int64_t now_ms) {
  PostgresStore* s = postgres_store(store);
  if (!s) return {{}, sqlite_has_no_keys};
  Lease lease(*s);
  if (!lease.c) return {{}, lease.error};
  PgConnection& c = *lease.c;
  std::optional<StoredKey> revoked;
  Actor admin{0, local_user()};
  std::string error = transaction(c, [&]() -> std::string {
    revoked.reset();
    Rows rows = run(c,
                    std::string("UPDATE api_keys SET revoked_at = $2::bigint WHERE key_id = $1::bigint AND revoked_at IS NULL "
                                "RETURNING ") + key_columns,
                    {int_param(key_id), int_param(now_ms)});
    if (!rows.ok()) return rows.error;
    if (rows.count() == 0) return {};
    revoked = read_key(rows, 0);
    return audit(c, &admin, "key_revoke", revoked->owner, "[" + std::to_string(key_id) + "]", 1, now_ms);
  });
  if (!error.empty()) return {{}, error};
  return {std::move(revoked), {}};
}

Result<std::optional<StoredKey>> find_key(Store& store, std::string_view presented, KeyLookup lookup) {
  PostgresStore* s = postgres_store(store);
  if (!s) return {{}, sqlite_has_no_keys};
  if (!is_valid_key(presented)) return {std::nullopt, {}};
  // Looked up by its keyed hash: the comparison happens on digests, never on the key itself.
  std::string digest;
  if (lookup == KeyLookup::RememberedForAWrite) {
    if (std::string secret = known_key_secret(*s); !secret.empty()) {
      digest = hmac_sha256(secret, presented);
      std::lock_guard lock(s->keys_mu);
      auto it = s->live_keys.find(digest);
      if (it != s->live_keys.end()) return {it->second, {}};
    }
  }
  Lease lease(*s);
  if (!lease.c) return {{}, lease.error};
  if (digest.empty()) {
    auto secret = key_secret(*s, *lease.c);
    if (!secret.ok()) {
      lease.discard_if_broken();
      return {{}, secret.error};
    }
    digest = hmac_sha256(secret.value, presented);
  }
  Rows rows = run(*lease.c,
                  std::string("SELECT ") + key_columns + " FROM api_keys WHERE key_hash = $1::bytea AND revoked_at IS NULL",
                  {bytes_param(digest)});
  if (!rows.ok()) {
    lease.discard_if_broken();
    return {{}, rows.error};
  }
  std::lock_guard lock(s->keys_mu);
  if (rows.count() == 0) {
    s->live_keys.erase(digest);
    return {std::nullopt, {}};
  }
  StoredKey key = read_key(rows, 0);
  if (s->live_keys.size() >= pg::max_live_keys_kept) s->live_keys.clear();
  s->live_keys.insert_or_assign(std::move(digest), key);
  return {std::move(key), {}};
}

Result<std::vector<AuditEntry>> audit_entries(Store& store, std::size_t limit) {
  PostgresStore* s = postgres_store(store);
  if (!s) return {{}, "the audit is kept in a PostgreSQL database only"};
  Lease lease(*s);
  if (!lease.c) return {{}, lease.error};
  Rows rows = run(*lease.c,
                  "SELECT at, key_id, owner, action, target, record_ids, count FROM "
                  "(SELECT * FROM audit ORDER BY audit_id DESC LIMIT $1::bigint) newest ORDER BY audit_id",
                  {int_param(static_cast<std::int64_t>(limit))});
  if (!rows.ok()) return {{}, rows.error};
  std::vector<AuditEntry> out;
  for (int i = 0; i < rows.count(); ++i) {
    AuditEntry e;
    e.at = rows.int8(i, 0);
    if (!rows.null(i, 1)) e.key_id = rows.int8(i, 1);
    e.owner = rows.bytes(i, 2);
    e.action = rows.bytes(i, 3);
    e.target = rows.bytes(i, 4);
    if (!rows.null(i, 5)) e.record_ids = rows.bytes(i, 5);
    e.count = rows.int8(i, 6);
    out.push_back(std::move(e));
  }
  return {std::move(out), {}};
}

}  // namespace tavrin::memory_server
