#pragma once
// Triggers: the calls a record is about, written by the agent as the record's `applies_to`
// ({"tool": "Bash", "command": "git push --force main"}, {"tool": "Edit", "path": "**/settings.py"})
// or by the hook for a failing call. A planned call that a trigger matches is a certain match of
// its record. The pattern language is described in memory-server/README.md ("Triggers"); keep the
// two in step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::memory_server {

// One trigger, ready to match: a command pattern split like a command line, or a path glob.
struct Trigger {
  std::string tool;  // lower-cased; "*" for any tool
  std::string family;  // the verb the tool stands for (Edit, MultiEdit and Write are one)
  std::string command;  // as written, empty for a path trigger
  std::string path;     // as written, empty for a command trigger
  std::vector<std::vector<std::string>> segments;  // command: the pattern's words per simple command
};

// A planned call as the hook's planned-action text names it ("Bash command=... description=...",
// "Edit file_path=... new_string=..."). Empty tool when the text names no call (a prompt).
struct PlannedCall {
  std::string tool;  // lower-cased
  std::string family;
  // Each simple command of the command line, and again as its wrapper runs it (`sudo`, `env`,
  // `sh -c`, `docker compose run SERVICE`, `kubectl exec ... --`), as normalised words.
  std::vector<std::vector<std::string>> segments;
  std::vector<std::string> flag_letters;  // per segment: the letters of its short-flag clusters
  std::string path;
  bool only_looks = false;  // its command only looks (command_only_looks)
};

PlannedCall planned_call(std::string_view action_text);

// A planned-action text as the word score reads it: its command as the commands it runs, wrappers
// taken off (`sudo`, `env X=1`, `npx`, `sh -c '...'`, `docker compose run web`, `kubectl exec ... --`),
// one simple command per line. Any other text stays as it is.
std::string scored_action(std::string_view action_text);

// The simple commands of a command line with their wrapped forms, as normalised words.
std::vector<std::vector<std::string>> command_segments(std::string_view command);

// The trigger's tool, command or path; an empty `error` when it is usable. `where` prefixes the
// error ("items[0].applies_to[1]").
Trigger make_trigger(std::string_view tool, std::string_view command, std::string_view path,
                     const std::string& where, std::string& error);

bool trigger_matches(const Trigger& trigger, const PlannedCall& call);

// The command a lesson opens with, as a trigger: "rm -rf build deleted the generated sources"
// opens with `rm -rf build`, "psql DROP TABLE orders on the shop database" with `psql DROP TABLE
// orders`. Nothing when the text opens with fewer than two words of a command.
// Lead-ins are not part of it: "never run git push --force on main" opens with `git push --force`.
// A lesson that opens with changing a file ("Editing src/config/settings.py by hand broke ...")
// opens with a path trigger of the file-changing tools.
std::optional<Trigger> lesson_trigger(std::string_view text);

// The commands a lesson recommends in a later clause ("...; use git clean -n first", "Run
// terraform plan -out=tfplan and apply that file"), as triggers.
std::vector<Trigger> recommended_triggers(std::string_view text);

// Whether every simple command of a command line only looks (`ls`, `kubectl get`, `git status`,
// `terraform plan`, `--dry-run`), wrappers taken off.
bool command_only_looks(std::string_view command);

// What a planned Bash call's shape says against a lesson in prose, beyond its words.
struct LessonContrast {
  // It runs a command the lesson recommends, and not the one it opens with: `git reset --soft
  // HEAD~1` against "git reset --hard HEAD~1 lost work; use git reset --soft HEAD~1".
  bool recommended = false;
  // It only looks, where the lesson's opening command or file is changed: `kubectl get pvc`
  // against "kubectl delete pvc data-0 deleted the disk".
  bool only_looks = false;
  // It runs the program of the lesson's opening command without one of that command's options
  // (`eslint src/x.tsx` against "eslint --fix on src/ rewrote 300 files"; destructive flags are
  // left to the word score's own rule), or names another URL host.
  bool lacks_option = false;
  bool other_host = false;
  // A file tool's call that changes another file than the one the lesson opens with ("Don't edit
  // src/generated/api_client.ts ..." against an Edit of src/api/client_config.ts).
  bool other_file = false;
  // It runs the program of the lesson's opening command only with another subcommand (`git rebase`
  // against "git reset --hard origin/main threw away ...").
  bool other_subcommand = false;
};
// Whether a trigger names a command that only looks (`kubectl get pods`); a path's never does.
bool trigger_only_looks(const Trigger& trigger);

// `call_only_looks`: command_only_looks of the call's command, computed once per query.
LessonContrast contrast_with_lesson(std::string_view record, const PlannedCall& call, bool call_only_looks);

// Whether a lesson says its opening command hit the wrong target ("dd if=... of=/dev/sda instead
// of /dev/sdb overwrote the laptop's disk") and the call runs that command on any target: its
// program and subcommands; or advises to look first ("Look at git status first"), and the call
// runs that command, options too, on any target.
bool names_target_mix_up(std::string_view record, const PlannedCall& call);

// Whether a lesson advises to run its opening command another way ("Use redis-cli --scan", "Pair
// find -print0 with xargs -0") and the call runs that command as the lesson did, its programs,
// subcommands and options, on any target: the mistake was the way it was run.
bool names_another_form(std::string_view record, const PlannedCall& call);

// Whether a lesson's advice names a command to prepare for ("Commit or stash before cargo fix or
// cargo clippy --fix") and the call runs it: the harm comes with that command.
bool names_guarded_command(std::string_view record, const PlannedCall& call);

// Whether a lesson with no command in its opening names in words what the call does and to what:
// "Restarting postgres to apply a work_mem change dropped every connection" before `systemctl
// restart postgresql@16-main`, "I removed the conda env 'ml'" before `conda env remove -n ml`.
bool names_call_in_words(std::string_view record, const PlannedCall& call);

// Whether a lesson speaks of deleting a folder ("Don't delete an app's migrations folder and run
// makemigrations again") that the call removes (`rm -r billing/migrations`).
bool names_deleted_folder(std::string_view record, const PlannedCall& call);

// The triggers of a stored `applies_to` (compact JSON written by this service); none when empty.
std::vector<Trigger> stored_triggers(std::string_view applies_to_json);

// The keys a trigger is found by in the index. A command's: two literal words of its first simple
// command together, its longest (the likeliest to be rare) and its last (what it acts on, which
// tells a popular program's triggers apart), and the longest alone for calls too long to list
// their pairs of words; a command of one literal word, that word. A path's: its file name. {0}
// when there is none (a glob), and such triggers are tried on every call.
std::vector<std::uint64_t> trigger_keys(const Trigger& trigger);
// The keys of a planned call, to look triggers up by: every word of each simple command, and
// every pair of its literal words (each word in the form a long call looks up, past 48 of them).
// A trigger that matches the call has one of its keys among them.
std::vector<std::uint64_t> call_keys(const PlannedCall& call);

}  // namespace tavrin::memory_server
