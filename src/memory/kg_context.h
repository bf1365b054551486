#pragma once
// Answers from a knowledge graph of facts held by the memory service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "memory/client.h"

namespace tavrin {

// POST {base}/v1/hd/kg/{graph}/context; the answer text when facts were used, else nothing.
// A blank question sends no request.
std::optional<std::string> kg_context(const MemoryClient& client, std::string_view graph,
                                      std::string_view question, std::int64_t k);

// True for the service's sentence that no fact matched.
bool is_empty_kg_answer(std::string_view text);

}  // namespace tavrin
