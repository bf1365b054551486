#include "cli/install_command.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "cli/command_output.h"
#include "cli/daemon_control.h"
#include "cli/installed_settings.h"
#include "cli/mcp_registration.h"
#include "cli/settings_edit.h"
#include "cli/user_files.h"
#include "cli/user_services.h"
#include "cli/processes.h"
#include "main/doctor.h"
#include "memory/client.h"
#include "memory/service_key.h"
#include "runtime/event.h"
#include "runtime/fd_io.h"
#include "runtime/switches.h"

namespace tavrin {

namespace {

constexpr std::string_view backup_suffix = ".tavrin-backup";

int fail(std::string_view text) {
  complain(text);
  return exit_failed;
}

struct Options {
  bool http = false;
  bool project = false;
  bool services = true;
};

std::optional<Options> parse_options(std::string_view command, std::span<const std::string_view> args, bool* help) {
  Options options;
  for (std::string_view arg : args) {
    if (arg == "--http" && command == "install") {
      options.http = true;
    } else if (arg == "--project") {
      options.project = true;
    } else if (arg == "--no-services") {
      options.services = false;
    } else if (arg == "-h" || arg == "--help") {
      *help = true;
    } else {
      write_all_fd(STDERR_FILENO, "tavrin " + std::string(command) + ": unknown argument " + std::string(arg) +
                                      "\n" + install_usage());
      return std::nullopt;
    }
  }
  return options;
}

// The settings file as read: its document, layout and bytes; an absent file reads as {}.
struct SettingsFile {
  std::string path;
  std::optional<FileBytes> original;  // nothing when the file does not exist
  SettingsJson settings = SettingsJson::object();
  TextStyle style;
};

std::optional<SettingsFile> read_settings(const std::string& path) {
  SettingsFile file{path, std::nullopt, SettingsJson::object(), TextStyle{}};
  std::string error;
  file.original = read_user_file(path, &error);
  if (!file.original) {
    if (!error.empty()) {
      fail("cannot read " + path + ": " + error);
      return std::nullopt;
    }
    return file;
  }
  file.settings = parse_settings(file.original->bytes);
  if (file.settings.is_discarded() || !file.settings.is_object()) {
    fail(path + " is not valid JSON (a settings object); fix it or move it away. Nothing was changed.");
    return std::nullopt;
  }
  file.style = text_style_of(file.original->bytes);
  return file;
}

std::string backup_path(const std::string& settings_path) {
  std::string path = settings_path;
  path += backup_suffix;
  return path;
}

std::string current_directory() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

std::string settings_path_for(const Options& options) {
  return options.project ? project_settings_path(current_directory()) : user_settings_path();
}

// Whether the memory service takes the key the hook will send, in words for the person.
std::string key_check() {
  const std::string base = memory_base_url();
  std::string problem;
  std::optional<ServiceKey> key = service_key_for(base, &problem);
  if (!key) return "key: NONE, so the hooks will answer nothing and record nothing: " + problem + "\n";
  KeyProbe probe = probe_memory_key(base, key->key, lookup_namespace());
  if (probe.accepted()) return "key: the memory service at " + base + " accepts the key from " + key->source + "\n";
  if (probe.response.status == 401)
    return "key: the memory service at " + base + " REFUSED the key from " + key->source +
           " (401), so the hooks will answer nothing and record nothing\n";
  return "key: the memory service at " + base + " does not answer (" +
         (probe.response.failure.empty() ? "status " + std::to_string(probe.response.status) : probe.response.failure) +
         "); the hooks answer nothing until it runs\n";
}

// Compared without an empty "hooks" object: taking our entries out of a file that had one leaves
// none, and that file is still the one install found.
SettingsJson without_empty_hooks(SettingsJson settings) {
  if (settings.is_object()) {
    auto hooks = settings.find("hooks");
    if (hooks != settings.end() && hooks->is_object() && hooks->empty()) settings.erase(hooks);
  }
  return settings;
}

}  // namespace

std::string user_settings_path() {
  if (auto dir = env_text("CLAUDE_CONFIG_DIR"); dir && dir->starts_with("/")) return *dir + "/settings.json";
  return env_text("HOME").value_or("") + "/.claude/settings.json";
}

std::string project_settings_path(const std::string& project_dir) {
  return project_dir + "/.claude/settings.local.json";
}

std::string install_usage() {
  return "usage: tavrin install [--http] [--project] [--no-services]\n"
         "       tavrin uninstall [--project] [--no-services]\n"
         "  install writes the hook's entries into Claude Code's user settings (~/.claude/settings.json),\n"
         "  keeping everything else and a backup of the file as it was (settings.json.tavrin-backup);\n"
         "  uninstall takes exactly them out again.\n"
         "  --project      the project's .claude/settings.local.json instead, with the namespace\n"
         "                 TAVRIN_AUTO_RECORD named after the current directory\n"
         "  --http         the events the host sends over HTTP go to the daemon's HTTP port\n"
         "                 (SessionStart stays a command)\n"
         "  --no-services  neither write nor remove the user services of the memory service and the daemon\n";
}

int run_install_command(std::span<const std::string_view> args) {
  bool help = false;
  std::optional<Options> options = parse_options("install", args, &help);
  if (!options) return exit_usage;
  if (help) {
    say(install_usage());
    return exit_ok;
  }
  std::optional<std::string> hook = find_program("tavrin-record-hook");
  if (!hook) return fail("tavrin-record-hook was not found beside this tavrin or on PATH; install it first");

  // The settings are read first, so that a file that cannot be edited stops everything.
  std::optional<SettingsFile> file = read_settings(settings_path_for(*options));
  if (!file) return exit_failed;

  HookWiring wiring{*hook, std::nullopt, {}, std::nullopt};
  if (options->project) wiring.ns = project_namespace(current_directory());

  std::string report;
  install_settings_file(&report);
  if (options->services) {
    report += "user services:\n";
    install_user_services(&report);
  }
  report += key_check();
  if (options->http) {
    DaemonState daemon = probe_daemon();
    if (!daemon.answers) {
      say(report);
      report.clear();
      if (start_daemon() != exit_ok) return fail("--http needs a running tavrin-daemon; nothing was written to the settings");
      daemon = probe_daemon();
    }
    if (!daemon.http_port || !daemon.token)
      return fail("tavrin-daemon runs but names no HTTP port (daemon.http.port) or token; nothing was written");
    wiring.http_url = daemon_hook_url(*daemon.http_port);
    wiring.http_token = *daemon.token;
  }

  std::string error;
  std::optional<SettingsJson> updated = with_tavrin(file->settings, wiring, &error);
  if (!updated) return fail("cannot edit " + file->path + ": " + error + ". Nothing was changed.");
  std::string text = settings_text(*updated, file->style);
  // The env block holds the daemon's token: only this user may read the file then.
  mode_t mode = file->original ? file->original->mode : 0644;
  if (options->http) mode &= 0700;

  const std::string backup = backup_path(file->path);
  if (file->original && file->original->bytes == text && file->original->mode == mode) {
    if (std::optional<std::string> tavrin = find_program("tavrin")) register_mcp_server(memory_base_url(), *tavrin, &report);
    say(report + "tavrin is already installed in " + file->path + "\n");
    return exit_ok;
  }
  // Only a file without our entries is the one to go back to.
  if (file->original && !has_tavrin_hooks(file->settings)) {
    if (!replace_user_file(backup, file->original->bytes, file->original->mode))
      return fail("cannot write the backup " + backup + "; nothing was changed");
  }
  if (!replace_user_file(file->path, text, mode)) return fail("cannot write " + file->path);

  report += "hooks: " + std::to_string(handled_hook_events().size()) + " events in " + file->path;
  report += options->http ? ", over HTTP to " + *wiring.http_url + " (SessionStart runs " + *hook + ")\n"
                          : ", each running " + *hook + "\n";
  if (std::filesystem::exists(backup)) report += "backup of the file as it was: " + backup + "\n";
  if (wiring.ns) {
    const SettingsJson& env = (*updated)["env"];
    report += "namespace: TAVRIN_AUTO_RECORD=" + env["TAVRIN_AUTO_RECORD"].dump() + " in the file's env block\n";
  }
  const std::string tavrin = find_program("tavrin").value_or("tavrin");
  register_mcp_server(memory_base_url(), tavrin, &report);
  say(report);
  // The full path: the prefix's bin directory need not be on PATH.
  say("\nNext session in Claude Code: it starts with your lessons and recent records, each prompt brings\n"
      "back what is relevant to it, and before each tool call the guard shows prior mistakes and fixes\n"
      "and denies a destructive call that a recorded mistake matches.\n"
      "  " + tavrin + " status    what runs, with which settings and key\n"
      "  " + tavrin + " logs -f   what the daemon answers, event by event\n");
  return exit_ok;
}

int run_uninstall_command(std::span<const std::string_view> args) {
  bool help = false;
  std::optional<Options> options = parse_options("uninstall", args, &help);
  if (!options) return exit_usage;
  if (help) {
    say(install_usage());
    return exit_ok;
  }
  std::optional<SettingsFile> file = read_settings(settings_path_for(*options));
  if (!file) return exit_failed;

  std::string report;
  std::optional<std::string> ns;
  if (options->project) ns = project_namespace(current_directory());
  std::string error;
  std::optional<SettingsJson> stripped = without_tavrin(file->settings, ns, &error);
  if (!stripped) return fail("cannot edit " + file->path + ": " + error + ". Nothing was changed.");

  const std::string backup = backup_path(file->path);
  std::optional<FileBytes> saved = read_user_file(backup, nullptr);
  SettingsJson saved_settings =
      saved ? parse_settings(saved->bytes) : SettingsJson(SettingsJson::value_t::discarded);
  if (!file->original) {
    report += "no settings file at " + file->path + "\n";
  } else if (saved && without_empty_hooks(saved_settings) == without_empty_hooks(*stripped)) {
    // Nothing else changed since install: the file goes back to its very bytes.
    if (!replace_user_file(file->path, saved->bytes, saved->mode))
      return fail("cannot restore " + file->path + " from " + backup);
    ::unlink(backup.c_str());
    report += "restored " + file->path + " as it was before install\n";
  } else if (!saved && stripped->empty()) {
    if (::unlink(file->path.c_str()) != 0) return fail("cannot remove " + file->path);
    report += "removed " + file->path + ", which install had created\n";
    // The folder too, when install left nothing else in it.
    std::string dir = file->path.substr(0, file->path.rfind('/'));
    if (::rmdir(dir.c_str()) == 0) report += "removed the empty folder " + dir + "\n";
  } else if (*stripped != file->settings) {
    if (!replace_user_file(file->path, settings_text(*stripped, file->style), file->original->mode))
      return fail("cannot write " + file->path);
    report += "removed tavrin's entries from " + file->path + "\n";
    if (saved) report += "the file changed since install, so the backup stays: " + backup + "\n";
  } else {
    report += "no tavrin entries in " + file->path + "\n";
  }
  // The services serve every project: a project's uninstall leaves them.
  if (options->services && !options->project) {
    report += "user services:\n";
    remove_user_services(&report);
  }
  if (!options->project) {
    unregister_mcp_server(&report);
    remove_settings_file(&report);
    report += "left in place: the memory service's database and key";
    if (auto key_file = local_service_key_file()) report += " (" + key_file->substr(0, key_file->rfind('/')) + ")";
    report += "; remove them to forget everything\n";
  }
  say(report);
  return exit_ok;
}

}  // namespace tavrin
