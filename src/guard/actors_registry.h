#pragma once
// The actors registry: which sessions of a namespace planned an edit in the last ten minutes, so
// that a lone main session makes no claims. One "{id}|{ts}" line per actor, rewritten whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

struct ActorEntry {
  std::string id;
  std::int64_t ts = 0;  // milliseconds since the Unix epoch
};

// "actors-{namespace key}.txt" in the state directory.
std::string actors_registry_file(std::string_view ns);

// The live entries of a registry text: lines without "|" or with a ts that is not an integer are
// skipped, entries more than ten minutes older than now are dropped (a future ts stays), and a
// later line for an id replaces an earlier one.
std::vector<ActorEntry> parse_actors_registry(std::string_view text, std::int64_t now_ms);

// The entries with this actor's ts set to now (added when missing).
std::vector<ActorEntry> with_actor(std::vector<ActorEntry> entries, std::string_view id, std::int64_t now_ms);

// One "{id}|{ts}\n" line per entry. An id holding a line break is left out: it would come back
// as other lines, that is as actors that never ran.
std::string actors_registry_text(const std::vector<ActorEntry>& entries);

// Registers the session as active now and returns the number of active actors, itself included.
std::size_t register_active_actor(std::string_view ns, std::string_view session_id, std::int64_t now_ms);

}  // namespace tavrin
