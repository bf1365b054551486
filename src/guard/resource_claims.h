#pragma once
// Resource claims: agents that plan an edit of the same file meet in a claim ledger in the
// memory service; every one of them computes the same owner (the lowest actor id) and the others
// are told to defer. Advice only: a claim never denies.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/client.h"
#include "runtime/event.h"

namespace tavrin {

// What the claim layer needs, copied into its thread.
struct ClaimInputs {
  std::string project;
  std::string target_path;
  std::string actor_id;
  std::int64_t window_s = 1800;  // as configured; the ledger look-back uses at least 1 second
};

bool is_file_edit_tool(std::string_view tool_name);

// The agent id when it is a non-empty string, else the session id.
std::string claim_actor_id(const HookEvent& event);

// The last component of the working directory ("\" read as "/", trailing "/" ignored), or "root".
std::string claim_project_name(std::string_view cwd);

// The first of file_path, notebook_path, path that is a string; an empty one ends the search.
std::string claim_target_path(const nlohmann::ordered_json& tool_input);

// "\" as "/", surrounding white space trimmed, lower-cased: C:\Repo\Main.txt is c:/repo/main.txt.
std::string normalize_claim_path(std::string_view path);

// "resource_claims_{project}": the memory-service namespace that holds the claims.
std::string claim_ledger_namespace(std::string_view project);

// "tavrin_rclaim_{hex16 of the actor id}.txt", and the line that marks a path claimed in it.
std::string claim_file_name(std::string_view actor_id);
std::string claim_path_key(std::string_view normalized_path);

// Whether a claim applies before the registry is consulted.
enum class ClaimGate { Applies, NoClaim, AskRegistry };
ClaimGate claim_gate(std::string_view tool_name, bool forced, std::string_view agent_id, std::string_view session_id);

// The other actors that claimed the path within the window, in byte order without duplicates.
std::vector<std::string> other_claimants(const std::vector<nlohmann::ordered_json>& ledger, std::string_view path,
                                         std::string_view actor_id, std::int64_t now_ms, std::int64_t window_s);

// The lowest actor id by byte order among the claimants and this actor: every process that sees
// the same claimant set picks the same owner.
std::string claim_owner(const std::vector<std::string>& others, std::string_view actor_id);

// The warning block for a non-owner; others are the sorted other claimants (the first four shown).
std::string resource_claim_block(std::string_view path, std::string_view owner, std::string_view actor_id,
                                 const std::vector<std::string>& others, std::int64_t window_s);

// The block when others claimed the path and this actor is not the owner, else nothing.
std::optional<std::string> claim_warning(const std::vector<nlohmann::ordered_json>& ledger, std::string_view path,
                                         std::string_view actor_id, std::int64_t now_ms, std::int64_t window_s);

// Whether a claim applies to this planned call, and its inputs. A main session without an agent
// id is registered in the actors registry of the namespace, and claims only when another session
// was active there in the last ten minutes.
std::optional<ClaimInputs> claim_eligibility(const HookEvent& event, std::string_view ns);

// The claim layer: checks the ledger once per actor and file, writes this actor's claim, and
// returns the warning for a non-owner.
std::optional<std::string> resource_claim_layer(const MemoryClient& client, const ClaimInputs& inputs);

}  // namespace tavrin
