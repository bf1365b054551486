/*
 * Answers the viewer's JSON API under /viewer/api/. handle_viewer_api matches the name after the
 * prefix against a table of reading endpoints and two changes, and checks the method before
 * running one. The parameter helpers write a 400 refusal into a ViewerAnswer and signal it through
 * an empty optional or false, and each endpoint returns that refusal as it stands. Store errors
 * become store_failure answers. Every answer is JSON except export, which streams
 * newline-delimited records page by page through a callback with shared state.
 */
#include "viewer_routes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "context/lessons_order.h"
#include "names.h"
#include "routes.h"
#include "runtime/json_parse.h"
#include "service.h"
#include "viewer_insights.h"

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

// default_page applies when limit is absent, and max_page silently caps larger limits.
constexpr std::size_t default_page = 50;
constexpr std::size_t max_page = 200;
// How many same-session records record_endpoint shows on each side.
constexpr std::size_t neighbour_count = 5;
// Records read and written per streamed export piece.
constexpr std::size_t export_page = 500;
// The digest asks for this many of the newest mistakes and lessons, and shows the first few.
constexpr std::size_t digest_candidates = 100;
// Lessons ranked within this many get inDigest true.
constexpr std::size_t digest_default_top_n = 5;

ViewerAnswer json_answer(const Json& j) { return {200, json_text(j), "application/json", {}, {}}; }

ViewerAnswer from_service(const ServiceResponse& r) { return {r.status, r.body, "application/json", {}, {}}; }

// Errors take the same body as the API's error_response.
ViewerAnswer failure(int status, const std::string& message) { return from_service(error_response(status, message)); }

ViewerAnswer storage(const std::string& error) { return from_service(store_failure(error)); }

// A request's parameters, read with the same rules as the API's.
struct Params {
  const std::string& query;
  std::optional<std::string> get(const char* name) const { return query_parameter(query, name); }
};

// The namespace parameter as the store names it, or the refusal.
std::optional<std::string> namespace_param(const Params& p, ViewerAnswer& refusal) {
  std::optional<std::string> raw = p.get("ns");
  if (!raw || raw->empty()) {
    refusal = failure(400, "the ns parameter is required");
    return std::nullopt;
  }
  std::string name(local_name(*raw));
  if (auto problem = name_problem(name)) {
    refusal = failure(400, "invalid namespace: " + *problem);
    return std::nullopt;
  }
  return name;
}

// The whole string must be the integer: "12" and "-3" pass, while "12x", " 3", "+3" and "" give
// nullopt.
std::optional<std::int64_t> integer(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// An optional integer parameter; false after setting the refusal when it is there but no integer.
bool integer_param(const Params& p, const char* name, std::optional<std::int64_t>& out, ViewerAnswer& refusal) {
  std::optional<std::string> raw = p.get(name);
  if (!raw || raw->empty()) return true;
  out = integer(*raw);
  if (!out) refusal = failure(400, std::string(name) + " must be an integer");
  return out.has_value();
}

// Absent gives 50, 0 or less refuses, and 1000 gives 200.
std::optional<std::size_t> limit_param(const Params& p, ViewerAnswer& refusal) {
  std::optional<std::int64_t> limit;
  if (!integer_param(p, "limit", limit, refusal)) return std::nullopt;
  if (!limit) return default_page;
  if (*limit < 1) {
    refusal = failure(400, "limit must be at least 1");
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::min<std::int64_t>(*limit, max_page));
}

// `kind=a,b`: any of these kinds.
std::vector<std::string> kinds_param(const Params& p) {
  std::vector<std::string> kinds;
  std::string raw = p.get("kind").value_or("");
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t comma = raw.find(',', start);
    if (comma == std::string::npos) comma = raw.size();
    if (comma > start) kinds.push_back(raw.substr(start, comma - start));
    start = comma + 1;
  }
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

// `before=TS:SEQ`, the `next` of the page before.
bool cursor_param(const Params& p, std::optional<TimelineCursor>& out, ViewerAnswer& refusal) {
  std::optional<std::string> raw = p.get("before");
  if (!raw || raw->empty()) return true;
  std::size_t colon = raw->find(':');
  std::optional<std::int64_t> ts = colon == std::string::npos ? std::nullopt : integer(std::string_view(*raw).substr(0, colon));
  std::optional<std::int64_t> seq = colon == std::string::npos ? std::nullopt : integer(std::string_view(*raw).substr(colon + 1));
  if (!ts || !seq) {
    refusal = failure(400, "before must be the next member of the page before");
    return false;
  }
  out = TimelineCursor{*ts, *seq};
  return true;
}

// The text cursor_param reads back, so a client passes next unchanged as before.
std::string cursor_text(const StoredRecord& r) { return std::to_string(r.ts) + ":" + std::to_string(r.seq); }

Json records_array(const std::vector<StoredRecord>& records, bool with_score) {
  Json list = Json::array();
  for (const StoredRecord& r : records) list.push_back(record_json(r, false, with_score));
  return list;
}

ViewerAnswer session_endpoint(const ViewerSession& session) {
  Json out;
  out["csrf"] = session.csrf;
  out["expiresTs"] = session.expires_ms;
  return json_answer(out);
}

// Absent newest or oldest times become null, as for an empty namespace.
ViewerAnswer namespaces_endpoint(Store& store, std::int64_t now_ms) {
  auto listed = every_namespace_stats(store, now_ms);
  if (!listed.ok()) return storage(listed.error);
  Json list = Json::array();
  for (const auto& [ns, st] : listed.value) {
    Json e;
    e["namespace"] = ns;
    e["recordCount"] = st.record_count;
    e["newestTs"] = st.newest_ts ? Json(*st.newest_ts) : Json(nullptr);
    e["oldestTs"] = st.oldest_ts ? Json(*st.oldest_ts) : Json(nullptr);
    Json kinds = Json::object();
    for (const auto& [kind, count] : st.by_kind) kinds[kind] = count;
    e["kinds"] = std::move(kinds);
    list.push_back(std::move(e));
  }
  Json out;
  out["namespaces"] = std::move(list);
  return json_answer(out);
}

ViewerAnswer timeline_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  auto limit = limit_param(p, refusal);
  if (!limit) return refusal;
  std::optional<TimelineCursor> before;
  if (!cursor_param(p, before, refusal)) return refusal;
  TimelineFilter filter;
  filter.kinds = kinds_param(p);
  // The session shorthand and tag both become tag filters on the same list.
  if (auto session = p.get("session"); session && !session->empty()) filter.tags.push_back("session:" + *session);
  if (auto tag = p.get("tag"); tag && !tag->empty()) filter.tags.push_back(*tag);
  if (!integer_param(p, "since", filter.since_ts, refusal) || !integer_param(p, "until", filter.until_ts, refusal))
    return refusal;
  // One more than asked says whether another page follows.
  auto records = timeline(store, *ns, *limit + 1, now_ms, before, filter);
  if (!records.ok()) return storage(records.error);
  // more is true only when the store returned limit + 1 records. limit is at least 1, so back()
  // below never runs on an empty list.
  bool more = records.value.size() > *limit;
  if (more) records.value.resize(*limit);
  Json out;
  out["records"] = records_array(records.value, false);
  out["next"] = more ? Json(cursor_text(records.value.back())) : Json(nullptr);
  return json_answer(out);
}

ViewerAnswer search_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  auto limit = limit_param(p, refusal);
  if (!limit) return refusal;
  std::string q = p.get("q").value_or("");
  // A q of only whitespace counts as missing. The limit is also held to max_results.
  if (q.find_first_not_of(" \t\r\n") == std::string::npos) return failure(400, "the q parameter is required");
  auto records = ranked_records(store, {*ns}, q, kinds_param(p), std::min(*limit, max_results), now_ms);
  if (!records.ok()) return storage(records.error);
  Json out;
  out["records"] = records_array(records.value, true);
  return json_answer(out);
}

ViewerAnswer record_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  std::string id = p.get("id").value_or("");
  if (id.empty()) return failure(400, "the id parameter is required");
  // A store error and a missing id answer differently: store failure versus 404.
  auto found = find_record(store, *ns, id, now_ms);
  if (!found.ok()) return storage(found.error);
  if (!found.value) return failure(404, "no record with that id in the namespace");
  const StoredRecord& r = *found.value;
  Json out;
  out["record"] = record_json(r, true, false);
  std::optional<std::string> session = session_of_tags(r.tags_json);
  out["session"] = session ? Json(*session) : Json(nullptr);
  Json older = Json::array(), newer = Json::array();
  // Neighbours are looked up only when the record has a session tag; otherwise both lists stay
  // empty.
  if (session) {
    TimelineFilter same_session;
    same_session.tags.push_back("session:" + *session);
    TimelineCursor at{r.ts, r.seq};
    auto before = timeline(store, *ns, neighbour_count, now_ms, at, same_session);
    auto after = newer_records(store, *ns, neighbour_count, now_ms, at, same_session);
    // Both reads run before either error is checked, so a failure in either fails the whole
    // answer.
    if (!before.ok()) return storage(before.error);
    if (!after.ok()) return storage(after.error);
    older = records_array(before.value, false);
    newer = records_array(after.value, false);
  }
  out["older"] = std::move(older);  // newest first
  out["newer"] = std::move(newer);  // oldest first
  return json_answer(out);
}

ViewerAnswer lessons_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  // The digest's own request: the newest mistakes and lessons, then its clustering and order.
  auto records = recent_records(store, *ns, {"lesson", "mistake"}, digest_candidates, now_ms);
  if (!records.ok()) return storage(records.error);
  std::vector<Json> as_json;
  for (const StoredRecord& r : records.value) as_json.push_back(record_json(r, false, false));
  // Clusters are built from the same JSON form the digest reads, so the order shown matches its
  // ranking.
  std::vector<LessonCluster> clusters = ordered_lessons(as_json);
  Json list = Json::array();
  for (std::size_t rank = 0; rank < clusters.size(); ++rank) {
    const LessonCluster& c = clusters[rank];
    Json e;
    e["rank"] = rank + 1;
    e["text"] = c.text;
    // Rounded to four decimals: 0.123456 becomes 0.1235.
    e["score"] = std::round(lesson_score(c) * 10000.0) / 10000.0;
    e["weight"] = c.weight;
    e["sessions"] = c.sessions.size();
    e["inDigest"] = rank < digest_default_top_n;
    Json members = Json::array();
    // Each cluster lists every candidate whose lesson_key equals its key, found by a full pass
    // over the candidates for each cluster.
    for (std::size_t i = 0; i < records.value.size(); ++i) {
      if (lesson_key(records.value[i].text) != c.key) continue;
      Json m;
      m["id"] = records.value[i].id;
      m["kind"] = records.value[i].kind;
      m["ts"] = records.value[i].ts;
      members.push_back(std::move(m));
    }
    e["records"] = std::move(members);
    list.push_back(std::move(e));
  }
  Json out;
  out["lessons"] = std::move(list);
  // considered counts the candidates read, at most digest_candidates.
  out["considered"] = records.value.size();
  out["digestTopN"] = digest_default_top_n;
  return json_answer(out);
}

ViewerAnswer interventions_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  auto limit = limit_param(p, refusal);
  if (!limit) return refusal;
  std::optional<TimelineCursor> before;
  if (!cursor_param(p, before, refusal)) return refusal;
  TimelineFilter only;
  only.kinds = {"intervention"};
  // Paged like the timeline, but each intervention on the page runs its own cause query. A page of
  // 200 can cost up to 200 more store reads, and one failure fails the page.
  auto records = timeline(store, *ns, *limit + 1, now_ms, before, only);
  if (!records.ok()) return storage(records.error);
  bool more = records.value.size() > *limit;
  if (more) records.value.resize(*limit);
  Json list = Json::array();
  for (const StoredRecord& r : records.value) {
    auto one = intervention_json(store, *ns, r, now_ms);
    if (!one.ok()) return storage(one.error);
    list.push_back(std::move(one.value));
  }
  Json out;
  out["interventions"] = std::move(list);
  out["next"] = more ? Json(cursor_text(records.value.back())) : Json(nullptr);
  return json_answer(out);
}

ViewerAnswer charts_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  std::optional<std::int64_t> tz;
  if (!integer_param(p, "tz", tz, refusal)) return refusal;
  // Absent means 0, that is UTC. Values beyond ±1440 minutes refuse.
  if (tz && (*tz < -24 * 60 || *tz > 24 * 60)) return failure(400, "tz must be minutes east of UTC, at most a day");
  auto counts = chart_counts(store, *ns, tz.value_or(0), now_ms);
  if (!counts.ok()) return storage(counts.error);
  return json_answer(counts.value);
}

// Every record, newest first, a page at a time: the whole namespace is never held at once.
ViewerAnswer export_endpoint(Store& store, const Params& p, std::int64_t now_ms) {
  ViewerAnswer refusal;
  auto ns = namespace_param(p, refusal);
  if (!ns) return refusal;
  // A namespace that cannot be read fails before the answer starts.
  auto first = timeline(store, *ns, export_page, now_ms);
  if (!first.ok()) return storage(first.error);
  struct State {
    std::vector<StoredRecord> page;
    bool done = false;
  };
  // The page and done flag live in shared state because the stream callback is copied out of this
  // function and called once per piece.
  auto state = std::make_shared<State>();
  state->page = std::move(first.value);
  ViewerAnswer answer;
  answer.content_type = "application/x-ndjson";
  std::string file = *ns;
  // Every character outside letters, digits, '-' and '_' becomes '_': "my.ns" gives
  // "tavrin-my_ns.jsonl".
  for (char& c : file)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) c = '_';
  answer.attachment_name = "tavrin-" + file + ".jsonl";
  // store is captured by reference, so the Store must outlive the download. Each call appends one
  // page of records, one JSON line each, and returns false when nothing is left.
  answer.stream = [&store, ns = *ns, now_ms, state](std::string& piece) {
    if (state->done) return false;
    if (state->page.empty()) {
      state->done = true;
      return false;
    }
    for (const StoredRecord& r : state->page) {
      piece += json_text(record_json(r, true, false));
      piece += '\n';
    }
    // A short page is the last, and the next call ends the stream. A full last page costs one more
    // read, which comes back empty and ends the stream on the call after.
    if (state->page.size() < export_page) {
      state->done = true;
      state->page.clear();
      return true;
    }
    // The last record written is the cursor, so the next read continues with older records.
    TimelineCursor after{state->page.back().ts, state->page.back().seq};
    auto next = timeline(store, ns, export_page, now_ms, after);
    // A failed read mid-way ends the download short; the client sees a cut answer.
    if (!next.ok()) return false;
    state->page = std::move(next.value);
    return true;
  };
  return answer;
}

// The body of a change as an object, or the refusal.
std::optional<Json> change_body(const std::string& body, ViewerAnswer& refusal) {
  Json j = parse_json(body);
  if (!j.is_object()) {
    refusal = failure(400, "the body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

// The same checks as namespace_param, read from the body's namespace member.
std::optional<std::string> body_namespace(const Json& j, ViewerAnswer& refusal) {
  auto it = j.find("namespace");
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    refusal = failure(400, "namespace must be a non-empty string");
    return std::nullopt;
  }
  std::string name(local_name(it->get_ref<const std::string&>()));
  if (auto problem = name_problem(name)) {
    refusal = failure(400, "invalid namespace: " + *problem);
    return std::nullopt;
  }
  return name;
}

ViewerAnswer forget_endpoint(Store& store, const std::string& body) {
  ViewerAnswer refusal;
  auto j = change_body(body, refusal);
  if (!j) return refusal;
  auto ns = body_namespace(*j, refusal);
  if (!ns) return refusal;
  auto id = j->find("id");
  if (id == j->end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return failure(400, "id must be a non-empty string");
  auto forgotten = forget_record(store, *ns, id->get_ref<const std::string&>());
  if (!forgotten.ok()) return storage(forgotten.error);
  // Nothing forgotten means 404. id is echoed as the client sent it.
  if (!forgotten.value) return failure(404, "no record with that id in the namespace");
  Json out;
  out["ok"] = true;
  out["namespace"] = *ns;
  out["id"] = *id;
  out["deleted"] = 1;
  return json_answer(out);
}

ViewerAnswer forget_namespace_endpoint(Store& store, const std::string& body) {
  ViewerAnswer refusal;
  auto j = change_body(body, refusal);
  if (!j) return refusal;
  auto ns = body_namespace(*j, refusal);
  if (!ns) return refusal;
  auto confirm = j->find("confirm");
  // Typed by the person: the name as the viewer showed it.
  if (confirm == j->end() || !confirm->is_string() || confirm->get_ref<const std::string&>() != j->at("namespace").get_ref<const std::string&>())
    return failure(400, "confirm must repeat the namespace's name");
  auto forgotten = forget_namespace(store, *ns);
  if (!forgotten.ok()) return storage(forgotten.error);
  Json out;
  out["ok"] = true;
  out["namespace"] = *ns;
  // deleted is the value forget_namespace returns.
  out["deleted"] = forgotten.value;
  return json_answer(out);
}

}  // namespace

// A path outside the prefix and any name not matched exactly answer 404; for example, "timeline/"
// matches nothing.
ViewerAnswer handle_viewer_api(Store& store, const std::string& method, const std::string& path,
                               const std::string& query_string, const std::string& body,
                               const ViewerSession& session, std::int64_t now_ms) {
  constexpr std::string_view prefix = "/viewer/api/";
  if (!path.starts_with(prefix)) return failure(404, "no such endpoint");
  std::string_view name = std::string_view(path).substr(prefix.size());
  Params p{query_string};
  struct Reading {
    std::string_view name;
    ViewerAnswer (*run)(Store&, const Params&, std::int64_t);
  };
  static constexpr Reading readings[] = {
      {"timeline", timeline_endpoint},   {"search", search_endpoint},
      {"record", record_endpoint},       {"lessons", lessons_endpoint},
      {"interventions", interventions_endpoint}, {"charts", charts_endpoint},
      {"export", export_endpoint},
  };
  // HEAD runs the same reading as GET. The two changes accept only POST, and every other method
  // answers 405.
  bool get = method == "GET" || method == "HEAD";
  if (name == "session") return get ? session_endpoint(session) : failure(405, "use GET");
  if (name == "namespaces") return get ? namespaces_endpoint(store, now_ms) : failure(405, "use GET");
  for (const Reading& r : readings)
    if (r.name == name) return get ? r.run(store, p, now_ms) : failure(405, "use GET");
  if (name == "forget") return method == "POST" ? forget_endpoint(store, body) : failure(405, "use POST");
  if (name == "forget-namespace")
    return method == "POST" ? forget_namespace_endpoint(store, body) : failure(405, "use POST");
  return failure(404, "no such endpoint");
}

}  // namespace tavrin::memory_server
