// Redaction throughput on the benchmark text (make_text.py), the cost of one short text, and the
// first call of a process, which also compiles the pattern set.
// Usage: bench_redact [benchmark options] TEXT [REDACTED_OUTPUT]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/redact.h"

namespace {

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void redact_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::redact(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_redact [benchmark options] TEXT [REDACTED_OUTPUT]\n");
    return 2;
  }
  const std::string text = read_whole(argv[1]);
  if (text.empty()) {
    std::fprintf(stderr, "bench_redact: cannot read %s\n", argv[1]);
    return 2;
  }

  // Before anything else touches the pattern set: what one hook run pays on its first call.
  const auto start = std::chrono::steady_clock::now();
  std::string first = tavrin::redact("git push https://dev:hunter22@git.example.org/r.git");
  const auto first_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "first call (compiles the 16 patterns): %.0f us\n", first_us);

  if (argc >= 3) {
    const std::string redacted = tavrin::redact(text);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(redacted.data(), 1, redacted.size(), out) != redacted.size()) {
      std::fprintf(stderr, "bench_redact: cannot write %s\n", argv[2]);
      return 2;
    }
    std::fclose(out);
  }

  // A typical prompt or command: the per-call overhead (switch read, 16 searches) dominates.
  const std::string short_text =
      "Run the tests again with verbose output and fix the failing case in src/capture; the CI "
      "log says test_summary_for_unknown_tool expected 303 characters but got 304.";
  benchmark::RegisterBenchmark("redact/1MiB", redact_text, text)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("redact/short", redact_text, short_text);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
