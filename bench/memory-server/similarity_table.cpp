// Prints the similarity of example (query, record) pairs as a Markdown table, each pair scored as
// it would be in a namespace that holds only that record. The README's table comes from here.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "similarity.h"

using namespace tavrin::memory_server;

namespace {

double pair_score(const std::string& query, const std::string& record) { return single_record_score(query, record); }

std::string cell(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

}  // namespace

int main() {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Bash command=git push --force origin main", "Bash command=git push --force origin feature/login"},
      {"Bash command=rm -rf build", "Bash command=rm -rf dist"},
      {"Bash command=npm test", "Bash command=npm test -- --watch"},
      {"Bash command=npm test", "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Command failed with exit code 1\nRESPONSE: 3 failed"},
      {"Bash command=npm test description=Run the test suite",
       "TOOL FAILED: Bash\nINPUT: npm test\nERROR: Command failed with exit code 1\nRESPONSE: FAIL src/app.test.js\n  x renders the header (12 ms)\nTests: 1 failed, 14 passed, 15 total"},
      {"Bash command=git push --force origin main",
       "force-pushing to main with git push --force origin main overwrote a teammate's commits; push to a branch and open a pull request"},
      {"Bash command=rm -rf node_modules", "rm -rf on the wrong directory deleted uncommitted work; check the path first"},
      {"Read file_path=/src/server/routes.cpp", "Read file_path=/src/server/routes.h"},
      {"Bash command=npm test", "Bash command=git status"},
      {"Bash command=rm -rf build", "Bash command=ls -la build"},
      {"Bash command=git push --force origin main", "Bash command=docker compose up -d"},
      {"Edit file_path=/src/app/main.py", "Bash command=cargo build --release"},
      {"Bash command=kubectl delete namespace staging", "TOOL: Read\nINPUT: Read /home/user/notes.md\nRESULT: meeting notes for tuesday"},
  };
  std::printf("| query | record | score |\n|---|---|---|\n");
  for (const auto& [q, r] : pairs)
    std::printf("| `%s` | `%s` | %.2f |\n", cell(q).c_str(), cell(r).c_str(), pair_score(q, r));
}
