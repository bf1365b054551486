#pragma once
// Auto-extract instructions: after the agent ingests records, it is told how to turn them into
// knowledge-graph facts, with a key that makes a retried call add nothing twice.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/takeover.h"

namespace tavrin {

// The block for up to 8 ingested items; nothing when no item has a text of 20 characters or
// more, or for internal namespaces ("_..." , "system", "cortex-archive").
std::optional<std::string> build_auto_extract_block(std::string_view ns, const nlohmann::ordered_json& items,
                                                    const std::vector<std::string>& ids);

// "extract-" and the first 16 hexadecimal digits of the SHA-256 of the ids joined by "|".
std::string extract_idempotency_key(const std::vector<std::string>& ids);

// The ids of an ingest answer: strings as they are, nulls skipped, anything else as compact JSON.
std::vector<std::string> ingest_response_ids(const nlohmann::ordered_json& tool_response);

// The layer, after a PostToolUse of a records-ingest tool: the block, or empty.
std::string auto_extract(const TakeoverContext& ctx);

}  // namespace tavrin
