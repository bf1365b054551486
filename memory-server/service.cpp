/*
 * Turns a request into a status and a compact JSON body. handle_request refuses an oversized body,
 * routes the method and target, and checks the key's access against the route's namespace or graph
 * before anything is read. It then hands off to one endpoint function per Endpoint value. Each
 * endpoint parses its body with parse_object, checks every member into plain values, and only then
 * calls the store; the first bad member is reported as a 400 naming its path, such as
 * items[3].ttlDays. Store failures become a 503 through store_failure, and every answer shows
 * records through record_json.
 */
#include "service.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "access.h"
#include "kg.h"
#include "runtime/json_parse.h"
#include "runtime/version.h"
#include "names.h"
#include "routes.h"
#include "triggers.h"

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

// Several error texts below spell these limits out as literal numbers ("at most 10000 items", "1
// to 36500", "at most 100 kinds", "at most 50 namespaces", "over 4096 bytes"). Changing a constant
// here means editing those messages too.
constexpr std::size_t max_items = 10'000;
constexpr std::size_t max_kinds = 100;
constexpr std::size_t max_namespaces = 50;
constexpr std::size_t max_fact_part_bytes = 4096;
constexpr std::int64_t max_ttl_days = 36'500;
constexpr std::size_t default_top_k = 10;
constexpr std::size_t max_kg_top_k = 50;
constexpr std::size_t max_triggers = 20;
constexpr std::size_t max_pattern_bytes = 500;

// Every successful answer goes through here with status 200; errors go through error_response
// instead.
ServiceResponse ok(const Json& j) { return {200, json_text(j)}; }

// The body as a JSON object, or the error answer.
std::optional<Json> parse_object(const std::string& body, ServiceResponse& error) {
  // Deeply nested input is refused: nothing legitimate nests past a few levels, and a bounded
  // depth bounds every copy and dump of the value.
  JsonError failure;
  // On failure the reader returns a discarded value and fills failure. Only the too-deep case
  // passes its own message on; every other parse error gets the generic text.
  Json j = parse_json(body, &failure);
  if (j.is_discarded()) {
    error = error_response(400, failure.too_deep ? failure.message : "body is not valid JSON");
    return std::nullopt;
  }
  // Arrays, strings and numbers parse as valid JSON but are refused here, so callers can use find
  // and member on the result without checking its type.
  if (!j.is_object()) {
    error = error_response(400, "body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

// A member set to JSON null counts as absent, so {"kind": null} takes the same default as leaving
// kind out.
const Json* member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The alternative spelling is read only when the first is absent or null. If both are given, the
// first wins even when its value is invalid and the alternative's is fine.
const Json* member(const Json& obj, const char* name, const char* alternative) {
  const Json* m = member(obj, name);
  return m ? m : member(obj, alternative);
}

// A count member: absent gives the default; a negative or non-integer value is an error; large
// values are capped.
std::optional<std::size_t> read_count(const Json* m, std::size_t fallback, std::size_t cap, const char* name,
                                      std::string& error) {
  // The fallback is capped too, so a default larger than the cap can never escape it.
  if (!m) return std::min(fallback, cap);
  if (!m->is_number_integer()) {
    error = std::string(name) + " must be an integer";
    return std::nullopt;
  }
  // Unsigned values are read as uint64 so that numbers above INT64_MAX are capped instead of
  // wrapping negative. For example, topK 500 gives 100 (max_results), topK -3 is an error, and
  // topK 2.5 is an error because it is not an integer.
  if (m->is_number_unsigned()) return static_cast<std::size_t>(std::min<std::uint64_t>(m->get<std::uint64_t>(), cap));
  std::int64_t v = m->get<std::int64_t>();
  if (v < 0) {
    error = std::string(name) + " must not be negative";
    return std::nullopt;
  }
  return std::min(static_cast<std::size_t>(v), cap);
}

// An empty string counts as blank, since find_first_not_of then returns npos.
bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string generated_id(std::int64_t now_ms) {
  std::uint32_t r = 0;
  // When getrandom does not fill all four bytes, the random part is derived from the clock
  // instead. The id keeps the form srv-<milliseconds>-<eight hex digits>.
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<std::uint32_t>(now_ms * 2654435761u);
  char buf[64];
  std::snprintf(buf, sizeof buf, "srv-%lld-%08x", static_cast<long long>(now_ms), r);
  return buf;
}

// with_namespace and with_score are passed on unchanged to each record_json call.
Json records_json(const std::vector<StoredRecord>& records, bool with_namespace, bool with_score) {
  Json list = Json::array();
  for (const StoredRecord& r : records) list.push_back(record_json(r, with_namespace, with_score));
  Json out;
  out["records"] = std::move(list);
  return out;
}

// The actor an access writes as, for the audit; none for the local key.
const Actor* actor_of(const Access& access) { return access.everything ? nullptr : &access.actor; }

// Every access refusal shares the one message from access.h, whether it comes from the route check
// or from recall's per-namespace check.
ServiceResponse forbidden() { return error_response(403, std::string(forbidden_message)); }

// A record's triggers: an array of {"tool", "command"} or {"tool", "path"}, each pattern checked,
// kept as written (compact JSON; empty for an empty array).
std::optional<std::string> read_applies_to(const Json& value, const std::string& where, std::string& error) {
  // A non-array, or more than max_triggers (20) entries, fails before any entry is examined.
  if (!value.is_array()) {
    error = where + " must be an array of triggers such as {\"tool\": \"Bash\", \"command\": \"git push --force main\"}";
    return std::nullopt;
  }
  if (value.size() > max_triggers) {
    error = where + " must hold at most " + std::to_string(max_triggers) + " triggers";
    return std::nullopt;
  }
  Json kept = Json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::string at = where + "[" + std::to_string(i) + "]";
    const Json& t = value[i];
    // Returns true and leaves out empty when the member is absent. Returns false only for a
    // non-string or one longer than max_pattern_bytes (500). Which combinations of tool, command
    // and path are allowed is decided by make_trigger, not here.
    auto text = [&](const char* name, std::string& out) {
      const Json* m = t.is_object() ? member(t, name) : nullptr;
      if (!m) return true;
      if (!m->is_string() || m->get_ref<const std::string&>().size() > max_pattern_bytes) return false;
      out = m->get<std::string>();
      return true;
    };
    std::string tool, command, path;
    if (!t.is_object() || !text("tool", tool) || !text("command", command) || !text("path", path)) {
      error = at + " must be an object with a string tool and a string command or path (at most " +
              std::to_string(max_pattern_bytes) + " bytes each)";
      return std::nullopt;
    }
    // make_trigger reports only by writing into error, so error must be empty on entry. A message
    // left from an earlier call would reject a valid trigger.
    make_trigger(tool, command, path, at, error);
    if (!error.empty()) return std::nullopt;
    Json one;
    one["tool"] = tool;
    // The stored form keeps command when it is non-empty and path otherwise, never both.
    if (!command.empty()) one["command"] = command;
    else one["path"] = path;
    kept.push_back(std::move(one));
  }
  // An empty array is stored as the empty string, which record_json treats as a record without
  // triggers and leaves out of the answer.
  return kept.empty() ? std::string() : json_text(kept);
}

// One item of a write, checked whole before anything is stored.
std::optional<NewRecord> read_item(const Json& item, std::size_t index, std::int64_t now_ms, std::string& error) {
  // The prefix names the item by its index in the request, so each message points at the exact
  // item and member.
  std::string where = "items[" + std::to_string(index) + "]";
  if (!item.is_object()) {
    error = where + " must be an object";
    return std::nullopt;
  }
  NewRecord r;
  const Json* text = member(item, "text");
  if (!text || !text->is_string()) {
    error = where + ".text must be a string";
    return std::nullopt;
  }
  r.text = text->get<std::string>();
  if (const Json* kind = member(item, "kind")) {
    if (!kind->is_string() || kind->get_ref<const std::string&>().empty()) {
      error = where + ".kind must be a non-empty string";
      return std::nullopt;
    }
    r.kind = kind->get<std::string>();
  } else {
    // A missing or null kind defaults to "note"; an empty string is refused rather than defaulted.
    r.kind = "note";
  }
  if (const Json* id = member(item, "id")) {
    if (!id->is_string() || id->get_ref<const std::string&>().empty()) {
      error = where + ".id must be a non-empty string";
      return std::nullopt;
    }
    r.id = id->get<std::string>();
  } else {
    // Only missing or null ids are generated. A given id is stored as written, and the id list in
    // the answer reports both kinds in item order.
    r.id = generated_id(now_ms);
  }
  Json tags = Json::array();
  if (const Json* t = member(item, "tags")) {
    if (!t->is_array() || !std::all_of(t->begin(), t->end(), [](const Json& e) { return e.is_string(); })) {
      error = where + ".tags must be an array of strings";
      return std::nullopt;
    }
    // Tags and meta are copied whole and stored as compact JSON text. Absent tags store "[]" and
    // absent meta stores "{}", so record_json always has something to parse.
    tags = *t;
  }
  r.tags_json = json_text(tags);
  Json meta = Json::object();
  if (const Json* m = member(item, "meta")) {
    if (!m->is_object()) {
      error = where + ".meta must be an object";
      return std::nullopt;
    }
    meta = *m;
  }
  r.meta_json = json_text(meta);
  r.ts = now_ms;
  if (const Json* ts = member(item, "ts")) {
    // Negative timestamps pass, while unsigned values above INT64_MAX are refused before the
    // signed read below could wrap them.
    if (!ts->is_number_integer() || (ts->is_number_unsigned() && ts->get<std::uint64_t>() > INT64_MAX)) {
      error = where + ".ts must be an integer (milliseconds)";
      return std::nullopt;
    }
    r.ts = ts->get<std::int64_t>();
  }
  if (const Json* ttl = member(item, "ttlDays", "ttl_days")) {
    // The check branches on signedness so that an unsigned value is compared as uint64. Given 0 or
    // 36501 it is refused; given 7 it is kept.
    bool in_range = ttl->is_number_unsigned()
                        ? ttl->get<std::uint64_t>() >= 1 && ttl->get<std::uint64_t>() <= max_ttl_days
                        : ttl->is_number_integer() && ttl->get<std::int64_t>() >= 1 && ttl->get<std::int64_t>() <= max_ttl_days;
    if (!in_range) {
      error = where + ".ttlDays must be an integer from 1 to 36500";
      return std::nullopt;
    }
    r.ttl_days = ttl->get<std::int64_t>();
  }
  // Triggers can be spelled applies_to or appliesTo. Error paths always use the applies_to
  // spelling, whichever one the client sent.
  if (const Json* triggers = member(item, "applies_to", "appliesTo")) {
    auto stored = read_applies_to(*triggers, where + ".applies_to", error);
    if (!stored) return std::nullopt;
    r.applies_to_json = std::move(*stored);
  }
  return r;
}

ServiceResponse write_endpoint(Store& store, const std::string& ns, const std::string& body, const Access& access,
                               std::int64_t now_ms) {
  ServiceResponse err;
  auto j = parse_object(body, err);
  if (!j) return err;
  const Json* items = member(*j, "items");
  if (!items || !items->is_array()) return error_response(400, "items must be an array of records");
  // The count is checked before any item is read, so an oversized request costs no per-item work.
  if (items->size() > max_items) return error_response(400, "at most 10000 items per request");
  std::vector<NewRecord> records;
  records.reserve(items->size());
  std::string error;
  // One shared error string serves every item. It stays empty on success because the loop returns
  // at the first failure.
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto r = read_item((*items)[i], i, now_ms, error);
    if (!r) return error_response(400, error);
    records.push_back(std::move(*r));
  }
  // Nothing reaches the store until every item has passed read_item, so a bad item at any index
  // rejects the whole request with nothing written.
  auto written = write_records(store, ns, records, now_ms, actor_of(access));
  // The store reports a key revoked during the request with this distinct error. It is answered as
  // an authentication failure (401), not as a storage fault.
  if (written.error == key_revoked_error) return error_response(401, "missing or unknown Api-Key");
  if (!written.ok()) return store_failure(written.error);
  Json out;
  out["ok"] = true;
  out["written"] = written.value;
  Json ids = Json::array();
  for (const NewRecord& r : records) ids.push_back(r.id);
  out["ids"] = std::move(ids);
  return ok(out);
}

ServiceResponse timeline_endpoint(Store& store, const Route& route, std::int64_t now_ms) {
  // The default page size is 20. It is capped below as well, so it can never exceed max_results.
  std::size_t limit = 20;
  if (auto raw = query_parameter(route.query_string, "limit")) {
    char* end = nullptr;
    long long v = std::strtoll(raw->c_str(), &end, 10);  // past the range: clamped, then capped
    // The check refuses an empty value, trailing characters such as "10x", and negative numbers.
    // An overflowing value like "99999999999999999999" is clamped by strtoll and then capped at
    // max_results.
    if (raw->empty() || *end != '\0' || v < 0)
      return error_response(400, "limit must be a non-negative integer");
    limit = static_cast<std::size_t>(std::min<long long>(v, static_cast<long long>(max_results)));
  }
  limit = std::min(limit, max_results);
  // `before` pages past the newest records: the `next` of the previous page.
  std::optional<TimelineCursor> after;
  if (auto raw = query_parameter(route.query_string, "before")) {
    std::size_t colon = raw->find(':');
    char* end_ts = nullptr;
    char* end_seq = nullptr;
    TimelineCursor c;
    if (colon != std::string::npos) {
      c.ts = std::strtoll(raw->c_str(), &end_ts, 10);
      c.seq = std::strtoll(raw->c_str() + colon + 1, &end_seq, 10);
    }
    // The cursor must be <ts>:<seq> with both parts parsed to their ends. For "1000:5", colon is
    // 4, end_ts lands on the colon and seq reads 5, so it is accepted. ":5", "1000:" and "10x0:5"
    // are each refused.
    if (colon == std::string::npos || colon == 0 || end_ts != raw->c_str() + colon || colon + 1 == raw->size() ||
        *end_seq != '\0')
      return error_response(400, "before must be the next member of a timeline answer");
    after = c;
  }
  // One record more than asked tells whether another page follows.
  auto records = timeline(store, route.name, limit + 1, now_ms, after);
  if (!records.ok()) return store_failure(records.error);
  // With limit 3 the store is asked for 4. If it returns 4, the fourth is dropped and next is the
  // last kept record's ts:seq. With limit 0 the page is empty and no next is written, because of
  // the empty check below.
  bool more = records.value.size() > limit;
  if (more) records.value.resize(limit);
  Json out = records_json(records.value, false, false);
  if (more && !records.value.empty())
    out["next"] = std::to_string(records.value.back().ts) + ":" + std::to_string(records.value.back().seq);
  return ok(out);
}

ServiceResponse stats_endpoint(Store& store, const std::string& ns, std::int64_t now_ms) {
  auto st = namespace_stats(store, ns, now_ms);
  if (!st.ok()) return store_failure(st.error);
  Json out;
  out["namespace"] = ns;
  out["recordCount"] = st.value.record_count;
  Json by_kind = Json::object();
  for (const auto& [kind, count] : st.value.by_kind) by_kind[kind] = count;
  out["byKind"] = std::move(by_kind);
  // Both timestamps are optional, for a namespace with no records, and show as JSON null rather
  // than being left out.
  out["oldestTs"] = st.value.oldest_ts ? Json(*st.value.oldest_ts) : Json(nullptr);
  out["newestTs"] = st.value.newest_ts ? Json(*st.value.newest_ts) : Json(nullptr);
  return ok(out);
}

// `kind`: a string or an array of strings; absent or empty means every kind.
std::optional<std::vector<std::string>> read_kinds(const Json& body, std::string& error) {
  std::vector<std::string> kinds;
  // A single string is returned as given. An array is sorted and de-duplicated, so ["b","a","b"]
  // becomes ["a","b"]. An absent or null member gives the empty list that callers read as every
  // kind.
  const Json* k = member(body, "kind", "kinds");
  if (!k) return kinds;
  if (k->is_string()) return std::vector<std::string>{k->get<std::string>()};
  if (!k->is_array() || !std::all_of(k->begin(), k->end(), [](const Json& e) { return e.is_string(); })) {
    error = "kind must be a string or an array of strings";
    return std::nullopt;
  }
  if (k->size() > max_kinds) {
    error = "at most 100 kinds";
    return std::nullopt;
  }
  for (const Json& e : *k) kinds.push_back(e.get<std::string>());
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

ServiceResponse query_endpoint(Store& store, const std::string& ns, const std::string& body, std::int64_t now_ms) {
  ServiceResponse err;
  auto j = parse_object(body, err);
  if (!j) return err;
  std::string error;
  const Json* text = member(*j, "text");
  if (text && !text->is_string()) return error_response(400, "text must be a string");
  auto kinds = read_kinds(*j, error);
  if (!kinds) return error_response(400, error);
  // topK and top_k are both accepted here, with topK preferred; recall prefers top_k. A bad value
  // names the spelling this endpoint prefers.
  auto top_k = read_count(member(*j, "topK", "top_k"), default_top_k, max_results, "topK", error);
  if (!top_k) return error_response(400, error);
  // Without usable text there is nothing to rank against, so the newest records are returned and
  // no score is shown. With text, records are ranked and scored within this one namespace.
  if (!text || is_blank(text->get_ref<const std::string&>())) {
    auto records = recent_records(store, ns, *kinds, *top_k, now_ms);
    if (!records.ok()) return store_failure(records.error);
    return ok(records_json(records.value, false, false));
  }
  auto records = ranked_records(store, {ns}, text->get_ref<const std::string&>(), *kinds, *top_k, now_ms);
  if (!records.ok()) return store_failure(records.error);
  return ok(records_json(records.value, false, true));
}

ServiceResponse recall_endpoint(Store& store, const std::string& body, const Access& access, std::int64_t now_ms) {
  ServiceResponse err;
  auto j = parse_object(body, err);
  if (!j) return err;
  const Json* query = member(*j, "query");
  if (!query || !query->is_string()) return error_response(400, "query must be a string");
  std::vector<std::string> namespaces;
  // namespace and namespaces may both be given; their names are pooled before de-duplication.
  if (const Json* one = member(*j, "namespace")) {
    if (!one->is_string()) return error_response(400, "namespace must be a string");
    namespaces.push_back(one->get<std::string>());
  }
  if (const Json* many = member(*j, "namespaces")) {
    if (!many->is_array() || !std::all_of(many->begin(), many->end(), [](const Json& e) { return e.is_string(); }))
      return error_response(400, "namespaces must be an array of strings");
    for (const Json& e : *many) namespaces.push_back(e.get<std::string>());
  }
  if (namespaces.empty()) return error_response(400, "namespace or namespaces is required");
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  // Each name goes through local_name before name_problem checks it. Duplicates are dropped on the
  // resulting names, so two spellings with the same local name are read once.
  for (std::string& ns : namespaces) {
    ns = std::string(local_name(ns));
    if (auto problem = name_problem(ns)) return error_response(400, "invalid namespace: " + *problem);
    if (seen.insert(ns).second) distinct.push_back(std::move(ns));
  }
  // The limit of 50 counts distinct names, so repeats of one namespace do not count against it.
  if (distinct.size() > max_namespaces) return error_response(400, "at most 50 namespaces");
  // The read right is checked on every namespace before any is searched, so one unreadable name
  // refuses the whole recall with a 403.
  for (const std::string& ns : distinct)
    if (!may(access, Right::Read, ns)) return forbidden();
  std::string error;
  auto top_k = read_count(member(*j, "top_k", "topK"), default_top_k, max_results, "top_k", error);
  if (!top_k) return error_response(400, error);
  // A blank query answers with an empty list without touching the store. This happens only after
  // the namespaces and top_k have passed their checks, so bad input still errors.
  if (is_blank(query->get_ref<const std::string&>())) return ok(records_json({}, true, true));
  auto records = ranked_records(store, distinct, query->get_ref<const std::string&>(), {}, *top_k, now_ms);
  if (!records.ok()) return store_failure(records.error);
  return ok(records_json(records.value, true, true));
}

ServiceResponse kg_context_endpoint(Store& store, const std::string& kg, const std::string& body) {
  ServiceResponse err;
  auto j = parse_object(body, err);
  if (!j) return err;
  const Json* question = member(*j, "question");
  if (!question || !question->is_string()) return error_response(400, "question must be a string");
  std::string error;
  // Graph answers cap top_k at max_kg_top_k (50) instead of max_results.
  auto top_k = read_count(member(*j, "top_k", "topK"), default_top_k, max_kg_top_k, "top_k", error);
  if (!top_k) return error_response(400, error);
  KgFormat format = KgFormat::Plain;
  if (const Json* f = member(*j, "format")) {
    if (!f->is_string()) return error_response(400, "format must be a string");
    // A missing or null format means plain; any string other than "plain" or "triples" is refused.
    if (*f == "triples")
      format = KgFormat::Triples;
    else if (*f != "plain")
      return error_response(400, "format must be \"plain\" or \"triples\"");
  }
  // All facts of the graph are loaded, and answer_question picks the ones used from them in
  // memory.
  auto facts = graph_facts(store, kg);
  if (!facts.ok()) return store_failure(facts.error);
  KgAnswer answer = answer_question(facts.value, question->get_ref<const std::string&>(), *top_k, format);
  Json out;
  out["context"] = answer.context;
  Json used = Json::array();
  // Each fact used is shown as a three-string array in the same order as the facts input: subject,
  // predicate, object.
  for (const Fact& f : answer.facts_used) used.push_back(Json::array({f.subject, f.predicate, f.object}));
  out["facts_used"] = std::move(used);
  return ok(out);
}

// Trims only spaces, tabs, CR and LF; "  " gives the empty string, which the fact check then
// refuses.
std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

ServiceResponse kg_facts_endpoint(Store& store, const std::string& kg, const std::string& body, const Access& access,
                                  std::int64_t now_ms) {
  ServiceResponse err;
  auto j = parse_object(body, err);
  if (!j) return err;
  const Json* facts = member(*j, "facts");
  if (!facts || !facts->is_array()) return error_response(400, "facts must be an array of [subject, predicate, object]");
  if (facts->size() > max_items) return error_response(400, "at most 10000 facts per request");
  std::vector<Fact> parsed;
  for (std::size_t i = 0; i < facts->size(); ++i) {
    const Json& f = (*facts)[i];
    std::string where = "facts[" + std::to_string(i) + "]";
    // A fact must be exactly three strings. Each part is trimmed before the empty and 4096-byte
    // checks, so a part made only of spaces counts as empty.
    if (!f.is_array() || f.size() != 3 || !std::all_of(f.begin(), f.end(), [](const Json& e) { return e.is_string(); }))
      return error_response(400, where + " must be an array of three strings");
    Fact fact{trimmed(f[0].get<std::string>()), trimmed(f[1].get<std::string>()), trimmed(f[2].get<std::string>())};
    for (const std::string* part : {&fact.subject, &fact.predicate, &fact.object}) {
      if (part->empty()) return error_response(400, where + " holds an empty string");
      if (part->size() > max_fact_part_bytes) return error_response(400, where + " holds a string over 4096 bytes");
    }
    parsed.push_back(std::move(fact));
  }
  std::optional<std::string> key;
  // The key is optional. When given it must be 1 to 256 bytes, and it is passed to add_facts,
  // whose answer says whether the request was replayed.
  if (const Json* k = member(*j, "idempotency_key")) {
    if (!k->is_string() || k->get_ref<const std::string&>().empty() || k->get_ref<const std::string&>().size() > 256)
      return error_response(400, "idempotency_key must be a string of 1 to 256 bytes");
    key = k->get<std::string>();
  }
  auto added = add_facts(store, kg, parsed, key, now_ms, actor_of(access));
  if (!added.ok()) return store_failure(added.error);
  Json out;
  out["kg"] = kg;
  out["added"] = added.value.added;
  out["replayed"] = added.value.replayed;
  return ok(out);
}

std::optional<std::string> id_parameter(const Route& route) {
  auto id = query_parameter(route.query_string, "id");
  // A present but empty id is treated like a missing one, so both get the same 400.
  if (!id || id->empty()) return std::nullopt;
  return id;
}

ServiceResponse read_record_endpoint(Store& store, const Route& route, std::int64_t now_ms) {
  auto id = id_parameter(route);
  if (!id) return error_response(400, "the id parameter is required");
  auto found = find_record(store, route.name, *id, now_ms);
  if (!found.ok()) return store_failure(found.error);
  // A successful lookup that finds nothing becomes 404. A failed lookup is a 503 from the check
  // above.
  if (!found.value) return error_response(404, "no record with that id in the namespace");
  Json out;
  out["record"] = record_json(*found.value, true, false);
  return ok(out);
}

ServiceResponse forget_record_endpoint(Store& store, const Route& route, const Access& access) {
  auto id = id_parameter(route);
  if (!id) return error_response(400, "the id parameter is required");
  auto forgotten = forget_record(store, route.name, *id, actor_of(access));
  if (!forgotten.ok()) return store_failure(forgotten.error);
  // The store returns false for an unknown id, which becomes 404. On success exactly one record is
  // reported deleted.
  if (!forgotten.value) return error_response(404, "no record with that id in the namespace");
  Json out;
  out["ok"] = true;
  out["namespace"] = route.name;
  out["id"] = *id;
  out["deleted"] = 1;
  return ok(out);
}

ServiceResponse forget_namespace_endpoint(Store& store, const std::string& ns, const Access& access) {
  auto forgotten = forget_namespace(store, ns, actor_of(access));
  if (!forgotten.ok()) return store_failure(forgotten.error);
  Json out;
  out["ok"] = true;
  out["namespace"] = ns;
  // The count comes from the store; a namespace with nothing in it still answers ok, with its
  // count.
  out["deleted"] = forgotten.value;
  return ok(out);
}

ServiceResponse namespaces_endpoint(Store& store, const Access& access, std::int64_t now_ms) {
  // Every namespace is listed first and the access filter is applied afterwards, so one store call
  // serves every key.
  auto listed = list_namespaces(store, now_ms);
  if (!listed.ok()) return store_failure(listed.error);
  Json list = Json::array();
  for (const NamespaceCount& n : listed.value) {
    // A key lists the namespaces it may read, and no other.
    if (!may(access, Right::Read, n.ns)) continue;
    Json e;
    e["namespace"] = n.ns;
    e["recordCount"] = n.records;
    e["newestTs"] = n.newest_ts;
    list.push_back(std::move(e));
  }
  Json out;
  out["namespaces"] = std::move(list);
  return ok(out);
}

// Whether the route's namespace or graph is within the access; the recall's namespaces are in its
// body and the list is filtered, so both are checked where they are read.
bool within(const Access& access, const Route& route) {
  // Write routes need the write right on their namespace. Graph routes are checked on the
  // namespace graph_namespace derives from the graph's name.
  switch (route.endpoint) {
    case Endpoint::WriteRecords:
    case Endpoint::ForgetRecord:
    case Endpoint::ForgetNamespace: return may(access, Right::Write, route.name);
    case Endpoint::Timeline:
    case Endpoint::Stats:
    case Endpoint::Query:
    case Endpoint::ReadRecord: return may(access, Right::Read, route.name);
    case Endpoint::KgFacts: return may(access, Right::Write, graph_namespace(route.name));
    case Endpoint::KgContext: return may(access, Right::Read, graph_namespace(route.name));
    case Endpoint::AgentRecall:
    case Endpoint::Namespaces:
    case Endpoint::Health: return true;
  }
  // Reached only for a value outside the enumerators listed above.
  return false;
}

ServiceResponse health_endpoint() {
  Json out;
  out["ok"] = true;
  out["service"] = "tavrin-memory-server";
  out["version"] = program_version;
  return ok(out);
}

}  // namespace

Json record_json(const StoredRecord& r, bool with_namespace, bool with_score) {
  Json j;
  j["id"] = r.id;
  j["kind"] = r.kind;
  j["text"] = r.text;
  // Stored by this service, so valid; a value it cannot read back is shown empty, never as the
  // reader's discarded marker (which would dump as text that is not JSON).
  Json tags = parse_json(r.tags_json);
  // A stored value that cannot be read back shows as [] for tags or {} for meta.
  j["tags"] = tags.is_discarded() ? Json::array() : std::move(tags);
  j["ts"] = r.ts;
  Json meta = parse_json(r.meta_json);
  j["meta"] = meta.is_discarded() ? Json::object() : std::move(meta);
  // Triggers appear only when the stored text is non-empty and parses to an array; any other
  // stored value leaves applies_to out.
  if (!r.applies_to_json.empty()) {
    Json triggers = parse_json(r.applies_to_json);
    if (triggers.is_array()) j["applies_to"] = std::move(triggers);
  }
  if (r.ttl_days) j["ttlDays"] = *r.ttl_days;
  if (with_namespace) j["namespace"] = r.ns;
  // Four decimals: enough for any threshold, and the same score prints the same everywhere.
  if (with_score) j["score"] = std::round(r.score * 10000.0) / 10000.0;
  return j;
}

ServiceResponse store_failure(const std::string& error) {
  // The cause (disk full, I/O error) is the operator's concern; the client learns it may retry.
  std::fprintf(stderr, "tavrin-memory-server: storage error: %s\n", error.c_str());
  return error_response(503, "storage unavailable");
}

// An indent of -1 gives compact output with no newlines. The replace handler substitutes invalid
// UTF-8 instead of throwing.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

ServiceResponse error_response(int status, const std::string& message) {
  Json j;
  j["error"] = message;
  return {status, json_text(j)};
}

ServiceResponse handle_request(Store& store, const ServiceRequest& request, std::int64_t now_ms) {
  return handle_request(store, request, Access{}, now_ms);
}

ServiceResponse handle_request(Store& store, const ServiceRequest& request, const Access& access, std::int64_t now_ms) {
  // The size is checked before routing, so an oversized body is refused whatever its method or
  // path.
  if (request.body.size() > max_body_bytes) return error_response(413, "body is larger than 8 MiB");
  Routed routed = route_request(request.method, request.target);
  // Routing failures carry their own status and message, which are passed on unchanged.
  if (!routed.route) return error_response(routed.error.status, routed.error.message);
  const Route& route = *routed.route;
  // Before anything is read of the request or the store: an outsider learns nothing.
  if (!within(access, route)) return forbidden();
  switch (route.endpoint) {
    case Endpoint::WriteRecords: return write_endpoint(store, route.name, request.body, access, now_ms);
    case Endpoint::Timeline: return timeline_endpoint(store, route, now_ms);
    case Endpoint::Stats: return stats_endpoint(store, route.name, now_ms);
    case Endpoint::Query: return query_endpoint(store, route.name, request.body, now_ms);
    case Endpoint::AgentRecall: return recall_endpoint(store, request.body, access, now_ms);
    case Endpoint::KgContext: return kg_context_endpoint(store, route.name, request.body);
    case Endpoint::KgFacts: return kg_facts_endpoint(store, route.name, request.body, access, now_ms);
    case Endpoint::ReadRecord: return read_record_endpoint(store, route, now_ms);
    case Endpoint::ForgetRecord: return forget_record_endpoint(store, route, access);
    case Endpoint::ForgetNamespace: return forget_namespace_endpoint(store, route.name, access);
    case Endpoint::Namespaces: return namespaces_endpoint(store, access, now_ms);
    case Endpoint::Health: return health_endpoint();
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return error_response(404, "no such endpoint");
}

}  // namespace tavrin::memory_server
