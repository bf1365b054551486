#pragma once
// Runs a built program as a black box: given arguments, a clean environment and standard input,
// it returns what the program wrote and how it ended.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

struct ProgramInput {
  std::vector<std::string> args;                          // after the program path
  std::vector<std::pair<std::string, std::string>> env;  // the whole environment
  std::string stdin_bytes;
  std::optional<std::string> stdin_path;  // open this path as standard input instead
  double timeout_s = 60;
};

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;
  bool timed_out = false;
  double seconds = 0;
};

ProgramRun run_program(const std::string& path, const ProgramInput& input);

// Sets each of `settings` in `env`, in place of an earlier value of the same name; the value
// "<unset>" removes the name.
void override_env(std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace tavrin::test
