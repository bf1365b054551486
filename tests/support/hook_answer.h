#pragma once
// The hook's answers as the host reads them, for tests that compare whole answers.
#include <optional>
#include <string>

namespace tavrin::test {

// A PreToolUse answer that adds `context`, and denies the call with `deny` when given.
std::string pretool_answer(const std::string& context, const std::optional<std::string>& deny = std::nullopt);

}  // namespace tavrin::test
