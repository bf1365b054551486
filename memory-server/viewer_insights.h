#pragma once
// What the viewer shows beyond single records: each intervention read back into the planned call
// it stopped and the records that caused it, and the counts behind the pictures.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace tavrin::memory_server {

// An intervention record as the hook writes it: "INTERVENTION <subtype>: <detail>", the detail
// quoting the planned call for the guards that judge one.
struct InterventionReading {
  std::string subtype;
  bool denied = false;              // a deny (the subtype ends in _deny); otherwise a warning
  std::string call;                 // the planned call it quotes, or empty
  std::optional<double> score;      // enforce_deny: the score the mistake had then
  std::optional<std::int64_t> count;  // how many failures or repeats it counted
};
InterventionReading read_intervention(const StoredRecord& record);

// The intervention with its reading and the records that caused it, as far as the namespace
// still holds them:
//   enforce_deny          the mistake the guard ranks first for the quoted call (recorded no
//                         later than the intervention), the one whose lesson the deny quoted;
//   loop_break_warn/deny  the failures of the same call in the 30 minutes before it;
//   stall_break, reliability_forecast
//                         the failures just before it;
//   the others            none: they count what the hook saw, not a record.
Result<nlohmann::ordered_json> intervention_json(Store& store, const std::string& ns, const StoredRecord& record,
                                                 std::int64_t now_ms);

// The session of a record's tags (a JSON array of strings): its first tag "session:ID", without the
// prefix.
std::optional<std::string> session_of_tags(std::string_view tags_json);

// The pictures' counts: records per day by kind (from the index of kinds and times alone), failures
// and fixes per session, interventions per day (warned, denied). Days are the viewer's local days:
// `tz_offset_minutes` is added to every time (east of UTC is positive). At most the last 365 days
// up to the newest record, and the last 40 sessions, are shown.
Result<nlohmann::ordered_json> chart_counts(Store& store, const std::string& ns, std::int64_t tz_offset_minutes,
                                            std::int64_t now_ms);

}  // namespace tavrin::memory_server
