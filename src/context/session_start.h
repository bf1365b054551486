#pragma once
// What a session starts with: its most recent records (boot recall), a one-line summary of what
// memory holds (value ticker) and the most critical recurring lessons (lessons digest).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "context/lessons_order.h"
#include "context/takeover.h"
#include "memory/client.h"
#include "runtime/answer.h"

namespace tavrin {

// The three layers, each reading its own setting; each returns its block, or empty.
std::string boot_recall(const TakeoverContext& ctx);
std::string value_ticker(const TakeoverContext& ctx);
std::string lessons_digest(const TakeoverContext& ctx);

// Runs the enabled layers at once, since none needs another's answer, and writes their answers
// in the fixed order: boot recall, value ticker, lessons digest.
void session_start_context(const TakeoverContext& ctx, Sink& sink);

// Pure parts, for tests.
std::string ticker_block(const MemoryStats& stats);          // empty when nothing is remembered
// The digest of the mistakes and lessons in the order of context/lessons_order.h, cut to top_n.
std::string digest_block(const std::vector<nlohmann::ordered_json>& records, std::int64_t top_n);

}  // namespace tavrin
