// In-process timing of the session-start context against the memory service named by TAVRIN_URL
// and TAVRIN_API_KEY (namespace from TAVRIN_AUTO_RECORD; the layers read their settings from the
// environment as the hook does): the three layers at once, as the hook serves them, against the
// same three one after another, and each layer alone.
//
// The first request of a process loads libcurl. One full pass is made before any timing, so every
// figure here is warm; that first pass is timed on its own and printed. Both ways of serving must
// write the same answers, which is checked before timing.
// Usage: bench_session_start [benchmark options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "context/session_start.h"
#include "context/takeover.h"
#include "runtime/event.h"

using namespace tavrin;

namespace {

const char event_text[] =
    R"({"hook_event_name":"SessionStart","session_id":"bench-session-1","cwd":"/work/proj","source":"startup"})";

std::optional<TakeoverContext> context;

void one_after_another(const TakeoverContext& ctx, Sink& sink) {
  write_context_answer(sink, ctx.name, boot_recall(ctx));
  write_context_answer(sink, ctx.name, value_ticker(ctx));
  write_context_answer(sink, ctx.name, lessons_digest(ctx));
}

void BM_AtOnce(benchmark::State& state) {
  for (auto _ : state) {
    Sink sink;
    session_start_context(*context, sink);
    benchmark::DoNotOptimize(sink);
  }
}

void BM_OneAfterAnother(benchmark::State& state) {
  for (auto _ : state) {
    Sink sink;
    one_after_another(*context, sink);
    benchmark::DoNotOptimize(sink);
  }
}

template <std::string (*Layer)(const TakeoverContext&)>
void BM_Layer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Layer(*context));
}

BENCHMARK(BM_AtOnce)->Name("session_start/at_once")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneAfterAnother)->Name("session_start/one_after_another")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer<boot_recall>)->Name("layer/boot_recall")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer<value_ticker>)->Name("layer/value_ticker")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer<lessons_digest>)->Name("layer/lessons_digest")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto client = memory_client_from_env();
  auto event = parse_event(event_text);
  if (!client || !event) {
    std::fprintf(stderr, "TAVRIN_API_KEY is not set\n");
    return 2;
  }
  RecordingNamespace recording = recording_namespace();
  context.emplace(TakeoverContext{std::move(*client), recording.name, recording.ttl_days, *event,
                                  event_text_field(*event, "hook_event_name")});

  auto start = std::chrono::steady_clock::now();
  Sink at_once;
  session_start_context(*context, at_once);
  double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Sink in_turn;
  one_after_another(*context, in_turn);
  if (at_once != in_turn || at_once.empty()) {
    std::fprintf(stderr, "the two ways of serving wrote different answers (or none)\n");
    return 1;
  }
  std::printf("first pass in this process (loads libcurl): %.2f ms; answers: %zu bytes; namespace %s\n", first_ms,
              at_once.size(), context->ns.c_str());
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
