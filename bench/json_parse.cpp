// The JSON reader against the library's own, on texts of about 1 MB in each shape that reaches the
// hook or the memory service: nested to the depth bound, one wide array, one object with many
// keys, long strings, many small arrays, many small records.
//   parse_json      the reader every input goes through (events built by the library's event
//                   reader into ordered_json, duplicate keys found through a hash table)
//   ordered_parse   ordered_json::parse, the reader before: its object insert scans every earlier
//                   member, so the many-keys shape is quadratic (one iteration only)
//   map_parse       nlohmann::json::parse (std::map objects, keys sorted): not usable, the order
//                   of members matters; the yardstick of a tree with an index
// Usage: bench_json_parse [benchmark options]
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "runtime/json_parse.h"

using namespace tavrin;

namespace {

constexpr std::size_t target_size = 1 << 20;

std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  std::string out(open);
  for (std::size_t i = 0; out.size() < target_size; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out += close;
}

std::string text_of(int shape) {
  switch (shape) {
    case 0: {  // blocks nested to the bound (the outer array is the first level)
      std::string open, close;
      for (std::size_t d = 1; d < max_json_depth; ++d) {
        open += d % 2 ? "{\"k\":" : "[";
        close.insert(0, d % 2 ? "}" : "]");
      }
      return repeated("[", open + "1" + close, "]");
    }
    case 1: return repeated("[", "12345", "]");
    case 2: {
      std::string out = "{";
      for (std::size_t i = 0; out.size() < target_size; ++i) {
        if (i) out += ',';
        out += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
      }
      return out += "}";
    }
    case 3: return repeated("[", "\"" + std::string(100'000, 'x') + "\"", "]");
    case 4: return repeated("[", "[1,2]", "]");
    default: return repeated("[", R"({"id":"cc-1","kind":"tool_call","text":"TOOL: Bash","ts":1700000000000})", "]");
  }
}

const char* shape_name(int shape) {
  static const char* names[] = {"deep", "wide_array", "many_keys", "long_strings", "small_arrays", "small_records"};
  return names[shape];
}

void label(benchmark::State& state, const std::string& text) {
  state.SetLabel(shape_name(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_parse_json(benchmark::State& state) {
  std::string text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = parse_json(text);
    if (value.is_discarded()) state.SkipWithError("rejected");
    benchmark::DoNotOptimize(value);
  }
  label(state, text);
}

void BM_ordered_parse(benchmark::State& state) {
  std::string text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  label(state, text);
}

void BM_map_parse(benchmark::State& state) {
  std::string text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  label(state, text);
}

}  // namespace

BENCHMARK(BM_parse_json)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ordered_parse)->DenseRange(0, 1)->DenseRange(3, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ordered_parse)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_map_parse)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
