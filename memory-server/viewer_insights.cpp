/*
 * Reads intervention records back into their subtype, decision, quoted call and numbers, finds the
 * records that caused each one, and gathers the per-day and per-session counts the viewer's charts
 * draw. read_intervention parses a record's meta JSON and text. intervention_json passes that
 * reading to find_causes, which picks a store query by subtype, and wraps both as JSON.
 * chart_counts makes two passes over a namespace: the store's kind-and-day counts, then a scan of
 * only intervention, failure and fix records. It lays both onto day axes of at most chart_days
 * days.
 */
#include "viewer_insights.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "runtime/json_parse.h"
#include "service.h"

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t ms_per_day = 86'400'000;
constexpr std::int64_t loop_window_ms = 30 * 60'000;  // the loop guard's window
// The ranked queries ask for at most this many candidates, and a stall's count is clamped to it.
constexpr std::size_t max_causes = 10;
constexpr std::int64_t chart_days = 365;
constexpr std::size_t chart_sessions = 40;

// Parses the integer at the start of s and ignores what follows, so "4 x" gives 4; nullopt when s
// starts with neither a digit nor a minus sign, or the value overflows.
std::optional<std::int64_t> leading_integer(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return v;
}

// The same for a decimal number: "0.82): rm" gives 0.82.
std::optional<double> leading_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return v;
}

// The subtype from "INTERVENTION <subtype>: ...", or empty.
std::string subtype_in_text(std::string_view text) {
  constexpr std::string_view prefix = "INTERVENTION ";
  if (!text.starts_with(prefix)) return {};
  text.remove_prefix(prefix.size());
  std::size_t colon = text.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(text.substr(0, colon));
}

// Only the suffix decides: enforce_deny counts as a deny, and so does any other subtype ending in
// _deny; every other subtype, empty included, counts as a warning.
bool is_deny(std::string_view subtype) { return subtype.ends_with("_deny"); }

// The causes of one intervention, and the rule that found them.
struct Causes {
  std::vector<StoredRecord> records;
  std::string rule;
};

// Picks the cause query by subtype. Any other subtype, or a guard subtype whose reading has no
// quoted call, falls through every branch and returns an empty list with an empty rule, which
// intervention_json shows as a null causeRule.
Result<Causes> find_causes(Store& store, const std::string& ns, const StoredRecord& r, const InterventionReading& reading,
                           std::int64_t now_ms) {
  Causes out;
  TimelineCursor at{r.ts, r.seq};
  if (reading.subtype == "enforce_deny" && !reading.call.empty()) {
    out.rule = "the mistake the guard ranks first for this call";
    // The quoted call is the search text, so the ranking is by closeness to the call that was
    // blocked.
    auto ranked = ranked_records(store, {ns}, reading.call, {"mistake"}, max_causes, now_ms);
    if (!ranked.ok()) return {{}, ranked.error};
    for (StoredRecord& m : ranked.value) {
      // The first ranked mistake at or before the deny is taken; if none of the max_causes
      // candidates is that old, there are no causes.
      if (m.ts > r.ts) continue;  // recorded after the deny: not its cause
      out.records.push_back(std::move(m));
      break;
    }
  } else if (reading.subtype.starts_with("loop_break") && !reading.call.empty()) {
    out.rule = "the failures of this call in the 30 minutes before it";
    auto ranked = ranked_records(store, {ns}, reading.call, {"tool_failure"}, max_causes, now_ms);
    if (!ranked.ok()) return {{}, ranked.error};
    // Only the max_causes ranked candidates are filtered, keeping those inside [r.ts - 30 min,
    // r.ts].
    for (StoredRecord& f : ranked.value)
      if (f.ts <= r.ts && f.ts >= r.ts - loop_window_ms) out.records.push_back(std::move(f));
    // Newest first, replacing the ranking's order.
    std::sort(out.records.begin(), out.records.end(),
              [](const StoredRecord& a, const StoredRecord& b) { return a.ts > b.ts; });
  } else if (reading.subtype == "stall_break" || reading.subtype == "reliability_forecast") {
    out.rule = "the failures just before it";
    TimelineFilter failures;
    failures.kinds = {"tool_failure"};
    // An absent count gives 5, and others are clamped to 1..10: a count of 25 gives 10, and 0
    // gives 1. read_intervention never sets a count for reliability_forecast, so that subtype
    // always asks for 5.
    std::size_t n = reading.count ? static_cast<std::size_t>(std::clamp<std::int64_t>(*reading.count, 1, max_causes)) : 5;
    // The intervention's own (ts, seq) is the cursor, so only failures placed before it are
    // returned.
    auto before = timeline(store, ns, n, now_ms, at, failures);
    if (!before.ok()) return {{}, before.error};
    out.records = std::move(before.value);
  }
  return {std::move(out), {}};
}

}  // namespace

// The subtype in meta wins over the one in the text. The detail is parsed only when the text
// starts with exactly "INTERVENTION <that subtype>: ", so a meta subtype that differs from the
// text's leaves call, score and count unset.
InterventionReading read_intervention(const StoredRecord& record) {
  InterventionReading out;
  Json meta = parse_json(record.meta_json);
  if (meta.is_object() && meta.contains("subtype") && meta["subtype"].is_string()) out.subtype = meta["subtype"].get<std::string>();
  if (out.subtype.empty()) out.subtype = subtype_in_text(record.text);
  out.denied = is_deny(out.subtype);
  std::string_view detail = record.text;
  std::string prefix = "INTERVENTION " + out.subtype + ": ";
  if (!detail.starts_with(prefix)) return out;
  detail.remove_prefix(prefix.size());
  // The details the guards write, each quoting the planned call after ": ".
  auto call_after = [&](std::string_view lead) {
    if (!detail.starts_with(lead)) return false;
    std::size_t sep = detail.find(": ", lead.size());
    if (sep == std::string_view::npos) return false;
    out.call = std::string(detail.substr(sep + 2));
    return true;
  };
  if (out.subtype == "enforce_deny") {
    constexpr std::string_view lead = "blocked destructive action (cos ";
    // The score is read only when a call was found: "blocked destructive action (cos 0.82): rm -rf
    // x" gives score 0.82 and call "rm -rf x".
    if (call_after(lead)) out.score = leading_number(detail.substr(lead.size()));
  } else if (out.subtype.starts_with("loop_break") || out.subtype == "no_progress_warn") {
    out.count = leading_integer(detail);
    // The lead is the count and a space, so a detail such as "4 ...: git push" gives count 4 and
    // call "git push".
    if (out.count) call_after(std::to_string(*out.count) + " ");
  } else if (out.subtype == "stall_break") {
    out.count = leading_integer(detail);
  }
  return out;
}

// Each intervention costs one cause query at most. decision follows only the _deny suffix, and
// absent readings become JSON nulls.
Result<Json> intervention_json(Store& store, const std::string& ns, const StoredRecord& r, std::int64_t now_ms) {
  InterventionReading reading = read_intervention(r);
  auto causes = find_causes(store, ns, r, reading, now_ms);
  if (!causes.ok()) return {{}, causes.error};
  Json out;
  out["record"] = record_json(r, false, false);
  out["subtype"] = reading.subtype;
  out["decision"] = reading.denied ? "denied" : "warned";
  out["call"] = reading.call.empty() ? Json(nullptr) : Json(reading.call);
  out["scoreThen"] = reading.score ? Json(*reading.score) : Json(nullptr);
  out["count"] = reading.count ? Json(*reading.count) : Json(nullptr);
  out["causeRule"] = causes.value.rule.empty() ? Json(nullptr) : Json(causes.value.rule);
  Json list = Json::array();
  // Scores are shown only for causes whose score is positive.
  for (const StoredRecord& c : causes.value.records) list.push_back(record_json(c, false, c.score > 0));
  out["causes"] = std::move(list);
  return {std::move(out), {}};
}

// With tags ["x","session:abc"] the result is "abc"; with no tag holding that text the result is
// nullopt.
std::optional<std::string> session_of_tags(std::string_view tags_json) {
  std::size_t at = tags_json.find("\"session:");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = tags_json.find('"', at + 9);
  // The tag as it stands when it holds no escape and does not sit inside another tag's text
  // (the charts read it for every failure and fix); else the tags are read as JSON.
  if (end != std::string_view::npos && at > 0 && tags_json[at - 1] != '\\' && tags_json.find('\\', at) > end)
    return std::string(tags_json.substr(at + 9, end - at - 9));
  Json tags = parse_json(tags_json);
  if (!tags.is_array()) return std::nullopt;
  for (const Json& t : tags)
    if (t.is_string() && t.get_ref<const std::string&>().starts_with("session:"))
      return t.get<std::string>().substr(8);
  return std::nullopt;
}

Result<Json> chart_counts(Store& store, const std::string& ns, std::int64_t tz_offset_minutes, std::int64_t now_ms) {
  // Minutes to milliseconds: +60 gives 3,600,000 ms.
  const std::int64_t offset = tz_offset_minutes * 60'000;
  // day -> kind -> count; day -> {warned, denied}; session -> {failures, fixes, first ts}
  std::map<std::int64_t, std::map<std::string, std::int64_t>> per_day;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> interventions;
  struct SessionCount {
    std::int64_t failures = 0, fixes = 0, first_ts = 0;
  };
  std::unordered_map<std::string, SessionCount> sessions;
  // The per-kind per-day totals come from the store's counts, not a record scan, and records sums
  // every kind.
  auto counted = count_by_kind_and_day(store, ns, offset, now_ms);
  if (!counted.ok()) return {{}, counted.error};
  std::int64_t records = 0;
  for (const KindDayCount& c : counted.value) {
    per_day[c.day][c.kind] += c.count;
    records += c.count;
  }
  // Only these kinds are read record by record: a quarter of a namespace or less.
  TimelineFilter detailed;
  detailed.kinds = {"intervention", "tool_failure", "fix"};
  auto scanned = scan_records(store, ns, detailed, now_ms, [&](const RecordOutline& r) {
    std::int64_t day = local_day(r.ts, offset);
    if (r.kind == "intervention") {
      auto& [warned, denied] = interventions[day];
      // Warned or denied is decided from the subtype in the record's text head alone, not from its
      // meta.
      ++(is_deny(subtype_in_text(r.text_head)) ? denied : warned);
    } else if (r.kind == "tool_failure" || r.kind == "fix") {
      // Failures and fixes without a session tag are pooled under "(no session)".
      auto [it, added] = sessions.try_emplace(session_of_tags(r.tags_json).value_or("(no session)"));
      SessionCount& c = it->second;
      // first_ts ends as the oldest time seen, whatever order the scan visits records in.
      if (added || r.ts < c.first_ts) c.first_ts = r.ts;
      ++(r.kind == "fix" ? c.fixes : c.failures);
    }
  });
  if (!scanned.ok()) return {{}, scanned.error};

  // Every day from the first shown to the newest, empty days included, as the pictures' x values
  // (seconds at the start of each local day).
  auto day_axis = [&](std::int64_t first, std::int64_t last) {
    Json days = Json::array();
    // The x value is the UTC second at which that local day starts: day 19000 with offset +60
    // minutes gives (19000 × 86,400,000 − 3,600,000) / 1000 = 1,641,596,400.
    for (std::int64_t d = first; d <= last; ++d) days.push_back((d * ms_per_day - offset) / 1000);
    return days;
  };
  Json out;
  out["namespace"] = ns;
  out["records"] = records;
  out["tzOffsetMinutes"] = tz_offset_minutes;

  Json by_kind;
  if (per_day.empty()) {
    by_kind["days"] = Json::array();
    by_kind["kinds"] = Json::object();
    by_kind["earlier"] = 0;
  } else {
    std::int64_t last = per_day.rbegin()->first;
    // The window ends at the newest record's day, not at now_ms. Days 100..600 give first = 600 −
    // 365 + 1 = 236.
    std::int64_t first = std::max(per_day.begin()->first, last - chart_days + 1);
    std::map<std::string, std::vector<std::int64_t>> series;
    std::int64_t earlier = 0;
    for (const auto& [day, kinds] : per_day)
      for (const auto& [kind, n] : kinds) {
        if (day < first) {
          earlier += n;
          continue;
        }
        auto& s = series[kind];
        // The resize only grows a series the first time its kind is met, so every series spans
        // first..last. A kind seen only before first gets no series at all and counts only in
        // earlier.
        s.resize(static_cast<std::size_t>(last - first + 1), 0);
        s[static_cast<std::size_t>(day - first)] += n;
      }
    by_kind["days"] = day_axis(first, last);
    Json kinds = Json::object();
    for (auto& [kind, s] : series) kinds[kind] = s;
    by_kind["kinds"] = std::move(kinds);
    by_kind["earlier"] = earlier;  // records before the days shown
  }
  out["perDay"] = std::move(by_kind);

  std::vector<std::pair<std::string, SessionCount>> ordered(sessions.begin(), sessions.end());
  // Sessions run oldest first by first_ts, with ties ordered by name, so the skip below drops the
  // oldest and keeps the newest 40.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a.second.first_ts != b.second.first_ts ? a.second.first_ts < b.second.first_ts : a.first < b.first;
  });
  std::size_t skip = ordered.size() > chart_sessions ? ordered.size() - chart_sessions : 0;
  Json per_session = Json::array();
  for (std::size_t i = skip; i < ordered.size(); ++i) {
    Json e;
    e["session"] = ordered[i].first;
    e["firstTs"] = ordered[i].second.first_ts;
    e["failures"] = ordered[i].second.failures;
    e["fixes"] = ordered[i].second.fixes;
    per_session.push_back(std::move(e));
  }
  out["perSession"] = std::move(per_session);
  out["sessionsNotShown"] = skip;

  Json iv;
  if (interventions.empty()) {
    iv["days"] = Json::array();
    iv["warned"] = Json::array();
    iv["denied"] = Json::array();
  } else {
    std::int64_t last = interventions.rbegin()->first;
    // This axis is computed from the intervention days alone, so it can differ from perDay's. Days
    // before it are dropped with no earlier count.
    std::int64_t first = std::max(interventions.begin()->first, last - chart_days + 1);
    std::vector<std::int64_t> warned(static_cast<std::size_t>(last - first + 1), 0), denied = warned;
    for (const auto& [day, counts] : interventions) {
      if (day < first) continue;
      warned[static_cast<std::size_t>(day - first)] = counts.first;
      denied[static_cast<std::size_t>(day - first)] = counts.second;
    }
    iv["days"] = day_axis(first, last);
    iv["warned"] = warned;
    iv["denied"] = denied;
  }
  out["interventionsPerDay"] = std::move(iv);
  return {std::move(out), {}};
}

}  // namespace tavrin::memory_server
