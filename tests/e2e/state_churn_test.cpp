// Sixteen processes of one namespace rewrite the no-progress count, the actors registry and a
// claim file at once, while this test reads the files: every read is whole data or absent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <thread>

#include "guard/actors_registry.h"
#include "guard/no_progress.h"
#include "guard/resource_claims.h"
#include "http_test_server.h"
#include "run_program.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"
#include "test_env.h"

namespace tavrin {
namespace {

constexpr int workers = 16;
constexpr int rounds = 1000;

TEST(StateChurn, SixteenWritersNeverLeaveATornFile) {
  test::TempDir home;
  ::mkdir((home.path + "/tavrin-record").c_str(), 0700);
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", home.path);
  env.set("TMPDIR", home.path);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(test::refused_port());

  std::vector<test::ProgramRun> runs(workers);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      test::ProgramInput input;
      input.args = {std::to_string(rounds), std::to_string(w), base_url};
      input.env = {{"LOCALAPPDATA", home.path}, {"TMPDIR", home.path}, {"HOME", home.path}};
      input.timeout_s = 600;
      runs[w] = test::run_program(TAVRIN_STATE_CHURN_BIN, input);
    });
  }

  const std::string noprog = state_file(no_progress_file_name("churn"));
  const std::string registry = actors_registry_file("churn");
  const std::string claims = temp_file(claim_file_name("swarm-agent"));
  const std::string worker_id = R"(session-([0-9]|1[0-5]))";
  const std::regex registry_line(worker_id + R"(\|[0-9]{13})");
  const std::regex claim_line(R"([0-9a-f]{16})");
  std::atomic<bool> done = false;
  std::thread watcher([&] {
    for (auto& t : threads) t.join();
    done = true;
  });

  int reads = 0;
  while (!done) {
    if (auto text = read_state_text(noprog)) {
      // No ASSERT in this loop: returning while the writers' threads are joinable would abort
      // every test of the binary instead of failing this one.
      auto state = parse_no_progress_state(*text);
      EXPECT_TRUE(state) << *text;
      if (state) {
        EXPECT_GE(state->run, 1u);
        EXPECT_EQ(state->rh.size(), 12u) << *text;
      }
    }
    if (auto text = read_state_text(registry)) {
      std::size_t start = 0;
      while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
          ADD_FAILURE() << "a registry line without its end: " << *text;
          break;
        }
        std::string line = text->substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, registry_line)) << line;
        start = end + 1;
      }
    }
    // The claim file only grows, one line per claim appended whole.
    if (auto text = read_state_text(claims)) {
      std::size_t start = 0;
      while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) break;  // the last append may still be on its way
        EXPECT_TRUE(std::regex_match(text->substr(start, end - start), claim_line)) << *text;
        start = end + 1;
      }
    }
    ++reads;
  }
  watcher.join();

  for (int w = 0; w < workers; ++w) {
    EXPECT_EQ(runs[w].exit_status, 0) << "worker " << w << " signal " << runs[w].signal << "\n" << runs[w].err;
  }
  ASSERT_TRUE(read_state_text(noprog));
  EXPECT_TRUE(parse_no_progress_state(*read_state_text(noprog)));
  // No lock guards the registry: the last complete write wins, and a worker whose last write was
  // overwritten by another's from an older read is missing until its next edit. So the file at
  // the end names some of the workers, and only them.
  auto actors = parse_actors_registry(read_state_text(registry).value_or(""), 0);
  EXPECT_GE(actors.size(), 1u);
  EXPECT_LE(actors.size(), static_cast<std::size_t>(workers));
  for (const ActorEntry& actor : actors) {
    EXPECT_TRUE(std::regex_match(actor.id, std::regex(worker_id))) << actor.id;
  }
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace tavrin
