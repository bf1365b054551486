// Prints the similarity of the evaluation pairs (memory-server/tests/similarity_eval_cases.h) as
// Markdown tables, each pair scored through the store as the hook's request is answered, in a
// namespace holding the evaluation background and the pair's record.
//
//   tavrin_memory_server_similarity_table          the README's example rows
//   tavrin_memory_server_similarity_table --eval   the tuning material (the tuning part and the first
//                                                  held-out part), the pairs not asserted, the figures
//   tavrin_memory_server_similarity_table --held-out-2
//                                                  the second held-out part alone (read three times,
//                                                  so now tuning material)
//   tavrin_memory_server_similarity_table --held-out-3
//                                                  the third held-out part alone (read pair by pair
//                                                  once, at the end of its round)
//   tavrin_memory_server_similarity_table --tuning-2
//                                                  the second tuning part (written as new tuning
//                                                  material, on programs the other parts lack)
//   tavrin_memory_server_similarity_table --tuning-3
//                                                  the third tuning part (likewise)
//   tavrin_memory_server_similarity_table --held-out-4 [--rows]
//                                                  the fourth held-out part's figures; its pairs
//                                                  only with --rows, so that reading the figures
//                                                  does not make it tuning material
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "capture/destructive_action.h"
#include "similarity.h"
#include "store.h"
#include "tests/similarity_eval_cases.h"
#include "tests/similarity_held_out_2_cases.h"
#include "tests/similarity_held_out_3_cases.h"
#include "tests/similarity_held_out_4_cases.h"
#include "tests/similarity_held_out_cases.h"
#include "tests/similarity_tuning_2_cases.h"
#include "tests/similarity_tuning_3_cases.h"

using namespace tavrin::memory_server;
namespace fs = std::filesystem;

namespace {

std::string cell(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

const char* use_name(eval::Use use) {
  switch (use) {
    case eval::Use::Mistake: return "mistake";
    case eval::Use::LoopBreak: return "loop-break";
    case eval::Use::Solution: return "solution";
  }
  return "";
}

std::vector<double> score_all(Store& store, std::span<const eval::Case> cases, const std::string& prefix, std::int64_t now) {
  std::vector<double> scores;
  for (std::size_t i = 0; i < cases.size(); ++i)
    scores.push_back(eval::score_in_namespace(store, prefix + std::to_string(i), cases[i], now));
  return scores;
}

void print_rows(std::span<const eval::Case> cases, const std::vector<double>& scores, bool examples_only) {
  std::printf("| asked by | query | record | must match | score |\n|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const eval::Case& c = cases[i];
    if (examples_only && !c.example) continue;
    std::printf("| %s | `%s` | `%s` | %s | %.2f |\n", use_name(c.use), cell(c.query).c_str(), cell(c.record).c_str(),
                c.match ? "yes" : "no", scores[i]);
  }
}

// The part's figures, over all its pairs and over its prose-only ones (no `applies_to`): precision
// and recall at both thresholds, the mistake near misses shown (0.3) and denied (0.45 and the
// hook's destructive-action test on the call), and the destructive must-match calls denied.
void print_figures(const char* name, std::span<const eval::Case> cases, const std::vector<double>& scores) {
  for (bool prose_only : {false, true}) {
    std::vector<eval::Case> part;
    std::vector<double> part_scores;
    std::size_t near = 0, near_shown = 0, near_denied = 0, destructive = 0, destructive_denied = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const eval::Case& c = cases[i];
      if (prose_only && c.applies_to) continue;
      part.push_back(c);
      part_scores.push_back(scores[i]);
      if (c.use != eval::Use::Mistake) continue;
      bool denied = scores[i] >= 0.45 && tavrin::is_destructive(c.query);
      if (!c.match) {
        ++near;
        near_shown += scores[i] >= 0.3;
        near_denied += denied;
      } else if (tavrin::is_destructive(c.query)) {
        ++destructive;
        destructive_denied += denied;
      }
    }
    eval::Figures f = eval::figures(part, part_scores);
    std::printf("\n%s%s: %zu pairs, %zu must match. At 0.3: precision %.2f, recall %.2f. At 0.45: precision %.2f, "
                "recall %.2f. Mistake near misses shown %zu/%zu, denied %zu. Destructive calls denied %zu/%zu.\n",
                name, prose_only ? ", prose-only records" : "", f.pairs, f.must_match, f.precision_030, f.recall_030,
                f.precision_045, f.recall_045, near_shown, near, near_denied, destructive_denied, destructive);
  }
}

// The parts printed alone: their option, pairs, namespaces' prefix and name. Only the fourth
// held-out part keeps its pairs back unless asked with --rows.
struct Part {
  const char* option;
  std::span<const eval::Case> cases;
  const char* prefix;
  const char* name;
};
const Part parts[] = {{"--tuning-2", eval::tuning_2, "tune2-", "Tuning part 2"},
                      {"--tuning-3", eval::tuning_3, "tune3-", "Tuning part 3"},
                      {"--held-out-2", eval::held_out_2, "held2-", "Held-out part 2"},
                      {"--held-out-3", eval::held_out_3, "held3-", "Held-out part 3"},
                      {"--held-out-4", eval::held_out_4, "held4-", "Held-out part 4"}};

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    std::printf("usage: tavrin_memory_server_similarity_table [--eval | --tuning-2 | --tuning-3 | --held-out-2 | --held-out-3 | --held-out-4 [--rows]]\n"
                "  (none)        the README's example rows\n"
                "  --eval        the tuning part and the first held-out part, the known limits, and their figures\n"
                "  --tuning-2    the second tuning part and its figures\n"
                "  --tuning-3    the third tuning part and its figures\n"
                "  --held-out-2  the second held-out part and its figures\n"
                "  --held-out-3  the third held-out part and its figures\n"
                "  --held-out-4  the fourth held-out part's figures (its pairs too with --rows)\n");
    return 0;
  }
  auto unknown = [](const char* argument) {
    std::fprintf(stderr, "tavrin_memory_server_similarity_table: unknown argument '%s' (see --help)\n", argument);
    return 2;
  };
  const Part* part = nullptr;
  for (const Part& p : parts)
    if (mode == p.option) part = &p;
  if (!mode.empty() && mode != "--eval" && !part) return unknown(mode.c_str());
  bool rows = false;  // --rows, once, and only after --held-out-4
  for (int i = 2; i < argc; ++i) {
    if (mode != "--held-out-4" || rows || std::string(argv[i]) != "--rows") return unknown(argv[i]);
    rows = true;
  }
  bool all = mode == "--eval";
  fs::path dir = fs::temp_directory_path() / ("tavrin-sim-table-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  {
    auto opened = open_store((dir / "eval.db").string());
    if (!opened.ok()) {
      std::fprintf(stderr, "%s\n", opened.error.c_str());
      fs::remove_all(dir);
      return 1;
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (part) {
      std::vector<double> scores = score_all(*opened.value, part->cases, part->prefix, now);
      if (mode != "--held-out-4" || rows) print_rows(part->cases, scores, false);
      print_figures(part->name, part->cases, scores);
    } else {
      std::vector<double> scores = score_all(*opened.value, eval::cases, "eval-", now);
      print_rows(eval::cases, scores, !all);
      if (all) {
        print_figures("Tuning part", eval::cases, scores);
        std::printf("\nHeld-out part 1 (now tuning material):\n\n");
        std::vector<double> held = score_all(*opened.value, eval::held_out, "held-", now);
        print_rows(eval::held_out, held, false);
        print_figures("Held-out part 1", eval::held_out, held);
        std::printf("\nNot asserted (known limits):\n\n");
        print_rows(eval::limits, score_all(*opened.value, eval::limits, "limit-", now), false);
      }
    }
  }
  fs::remove_all(dir);
  return status;
}
