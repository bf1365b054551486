// One of many processes of the same namespace that rewrite the shared state files as fast as they
// can: the no-progress count, the actors registry and a local claim file. The concurrency test
// starts sixteen of these and reads the files while they run.
// Usage: tavrin_state_churn ROUNDS WORKER BASE_URL
#include <chrono>
#include <cstdlib>
#include <string>

#include "guard/actors_registry.h"
#include "guard/no_progress.h"
#include "guard/resource_claims.h"
#include "memory/client.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int rounds = std::atoi(argv[1]);
  const std::string worker = argv[2];
  const tavrin::MemoryClient client{argv[3], "tv_churn_key"};
  const std::string ns = "churn";
  // Results of different lengths, so that a torn file would show as a mix of two.
  const std::string results[] = {"ok", std::string(3000, 'x') + " starting " + worker, "degraded"};
  for (int round = 0; round < rounds; ++round) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    tavrin::no_progress_update(ns, "TOOL: Bash\nINPUT: curl -s localhost:8080/health\nRESULT: " + results[round % 3]);
    tavrin::register_active_actor(ns, "session-" + worker, now);
    // Every worker claims as the same actor, so all of them append to one claim file.
    tavrin::resource_claim_layer(client, {"churn-project", "/src/module" + std::to_string(round % 40) + ".cpp",
                                          "swarm-agent", 1800});
  }
  return 0;
}
