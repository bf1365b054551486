// Every --selftest operation on the JSON read from standard input; the first byte picks the
// operation, the rest is the input.
#include <cstdint>
#include <string_view>

#include "main/selftest.h"
#include "runtime/answer.h"
#include "stdin_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view operations[] = {"recall_block", "extract", "solution",    "redact",
                                                    "json",         "summarize", "build_record"};
  if (size == 0) return 0;
  std::string_view operation = operations[data[0] % std::size(operations)];
  tavrin::fuzz::feed_stdin(data + 1, size - 1);
  tavrin::Sink sink;
  tavrin::run_selftest(operation, sink);
  return 0;
}
