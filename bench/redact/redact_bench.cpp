// Redaction throughput on the benchmark text (make_text.py), the cost of one short text, the
// first call of a process, which also compiles the pattern set, and 1 MiB of text built to make
// each entry work hardest.
// Usage: bench_redact [benchmark options] TEXT [REDACTED_OUTPUT]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

std::string repeat_to(const std::string& unit, std::size_t bytes, const std::string& tail = "") {
  std::string out;
  out.reserve(bytes + unit.size() + tail.size());
  while (out.size() + tail.size() < bytes) out += unit;
  return out + tail;
}

// Per entry, `size` bytes of the text that makes it work hardest that we know of: many places
// where a match could begin, each failing only far away. The JWT text used to be rescanned
// from every such place.
std::vector<std::pair<std::string, std::string>> adversarial_texts(std::size_t size) {
  const std::string a200(200, 'a');
  const std::string e_acute = "\xC3\xA9";  // a word character outside class W: no boundary before it
  const std::string spaces(100, ' ');
  return {
      {"ANTHROPIC_KEY", repeat_to("sk-ant-" + a200 + e_acute + " ", size)},
      {"OPENAI_KEY", repeat_to("sk-" + a200 + e_acute + " ", size)},
      {"TAVRIN_KEY", repeat_to("tv_" + a200 + e_acute + " ", size)},
      {"GITHUB_TOKEN", repeat_to("ghp_" + a200 + "_ ", size)},
      {"GITLAB_TOKEN", repeat_to("glpat-" + a200 + e_acute + " ", size)},
      {"SLACK_TOKEN", repeat_to("xoxb-" + a200 + "_ ", size)},
      {"AWS_ACCESS_KEY", repeat_to("AKIA" + std::string(15, 'B') + " ", size)},
      {"GOOGLE_API_KEY", repeat_to("AIza" + std::string(34, 'a') + " ", size)},
      {"STRIPE_KEY", repeat_to("sk_live_" + a200 + "_ ", size)},
      {"HF_TOKEN", repeat_to("hf_" + a200 + "_ ", size)},
      {"JWT", repeat_to("eyJ-", size, ".")},
      {"BEARER_TOKEN", repeat_to("Authorization:" + spaces + "Bearer" + spaces + "!", size)},
      {"BASIC_AUTH", repeat_to("basic" + spaces + spaces + "!", size)},
      {"PASSWORD_FIELD", repeat_to("password_", size, "!")},
      {"URL_CREDENTIAL", repeat_to("a.", size, ":x@")},
      {"PRIVATE_KEY_PEM", repeat_to("-----BEGIN RSA PRIVATE KEY-----\n" + std::string(40, 'Q') + "\n", size)},
  };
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
  // The whole table on each entry's text, and on one text made of 1/16 of each.
  constexpr std::size_t mib = 1 << 20;
  std::string mixed;
  for (const auto& [label, adversarial] : adversarial_texts(mib)) {
    benchmark::RegisterBenchmark(("redact/adversarial/" + label).c_str(), redact_text, adversarial)
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& part : adversarial_texts(mib / 16)) mixed += part.second;
  benchmark::RegisterBenchmark("redact/adversarial/all", redact_text, mixed)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
