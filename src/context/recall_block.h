#pragma once
// The recalled-context block: records from the memory service framed as historical data, so
// that the agent reads them as context and never as instructions.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tavrin {

// The block for the records in the order given; empty for no records.
std::string build_recall_block(const std::vector<nlohmann::ordered_json>& records);

// A record's `ts` as the block shows it: integers plainly, whole floats below 1e16 with ".0",
// other floats in their shortest plain decimal form, anything else "0".
std::string render_record_ts(const nlohmann::ordered_json& ts);

}  // namespace tavrin
