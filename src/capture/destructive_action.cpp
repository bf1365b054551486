#include "capture/destructive_action.h"

#include <string>

#include "runtime/text.h"

namespace tavrin {

namespace {

// Plain substrings of the lower-cased text. The trailing spaces of "rm -r " and
// "git checkout -- " belong to them: without one, "rm -rf" would be the only way to match.
constexpr std::string_view destructive_patterns[] = {
    "push --force",   "push -f",       "force-push",      "force push",      "push --delete",
    "reset --hard",   "rm -rf",        "rm -fr",          "rm -r ",          "rmdir /s",
    "git clean -f",   "drop table",    "drop database",   "truncate table",  "delete from",
    "git checkout -- ", "git checkout .", "git branch -d", "mkfs",            "dd if=",
    "> /dev/sd",
};

}  // namespace

bool is_destructive(std::string_view text) {
  std::string lowered = to_lower(text);
  for (std::string_view pattern : destructive_patterns) {
    if (lowered.find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavrin
