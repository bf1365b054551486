#include "cli/memory_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "capture/json_display.h"
#include "cli/command_output.h"
#include "cli/memory_display.h"
#include "cli/viewer_open.h"
#include "memory/client.h"
#include "memory/default_endpoint.h"
#include "memory/http.h"
#include "memory/service_key.h"
#include "memory/management.h"
#include "runtime/event.h"
#include "runtime/json_parse.h"
#include "runtime/json_read.h"
#include "runtime/fd_io.h"
#include "runtime/state_files.h"
#include "runtime/switches.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t default_list_limit = 20;
constexpr std::int64_t default_search_limit = 10;
constexpr std::int64_t most_per_request = 100;  // the service's cap on a timeline's limit and on topK
constexpr std::int64_t default_width = 100;     // when standard output is no terminal

enum Option : unsigned {
  NsOption = 1u << 0,
  JsonOption = 1u << 1,
  LimitOption = 1u << 2,
  KindOption = 1u << 3,
  AllOption = 1u << 4,
  YesOption = 1u << 5,
  AllNamespacesOption = 1u << 6,
  NoBrowserOption = 1u << 7,
};

struct OptionRule {
  std::string_view flag;
  Option option;
  bool takes_value;
};

constexpr OptionRule option_rules[] = {
    {"--ns", NsOption, true},          {"--json", JsonOption, false}, {"--limit", LimitOption, true},
    {"--kind", KindOption, true},      {"--all", AllOption, false},   {"--yes", YesOption, false},
    {"--all-namespaces", AllNamespacesOption, false}, {"--no-browser", NoBrowserOption, false},
};

// One command line after the subcommand's name.
struct Invocation {
  std::vector<std::string> words;
  unsigned given = 0;  // the options present
  std::string ns;
  std::vector<std::string> kinds;
  std::string limit;
  bool help = false;
  bool has(Option option) const { return (given & option) != 0; }
};

struct Subcommand;
using Run = int (*)(const Subcommand&, const Invocation&);

struct Subcommand {
  std::string_view name;
  std::string_view forms;  // its usage lines after "tavrin memory ", one form a line
  std::string_view summary;
  unsigned options;
  Run run;
};

// Each line of `lines` after the prefix.
void append_lines(std::string& text, std::string_view prefix, std::string_view lines) {
  while (!lines.empty()) {
    std::size_t nl = lines.find('\n');
    text.append(prefix).append(lines.substr(0, nl)).append("\n");
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
  }
}

int usage_error(const Subcommand& sub, std::string_view message) {
  std::string text = "tavrin memory " + std::string(sub.name) + ": " + std::string(message) + "\n";
  append_lines(text, "usage: tavrin memory ", sub.forms);
  write_all_fd(STDERR_FILENO, text);
  return exit_usage;
}

// Options may come anywhere among the words, with their value as the next argument or after
// "="; everything after "--" is a word.
std::optional<Invocation> parse_invocation(const Subcommand& sub, std::span<const std::string_view> args) {
  Invocation inv;
  bool words_only = false;
  auto refuse = [&](const std::string& message) -> std::optional<Invocation> {
    usage_error(sub, message);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (words_only || arg.size() < 2 || arg[0] != '-') {
      inv.words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      words_only = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      inv.help = true;
      continue;
    }
    std::string_view flag = arg;
    std::optional<std::string_view> value;
    if (std::size_t eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
      flag = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRule* known = nullptr;
    for (const OptionRule& s : option_rules)
      if (s.flag == flag) known = &s;
    if (known == nullptr && sub.name == "search" && !inv.words.empty()) {
      // A query is often a command line: after its first word, "-rf" is one of its words.
      inv.words.emplace_back(arg);
      continue;
    }
    if (known == nullptr) return refuse("unknown option " + std::string(flag) + " (words after -- are query words)");
    if ((sub.options & known->option) == 0) return refuse(std::string(flag) + " does not apply to " + std::string(sub.name));
    if (known->takes_value && !value && i + 1 < args.size()) value = args[++i];
    if (known->takes_value && (!value || value->empty())) return refuse(std::string(flag) + " needs a value");
    if (!known->takes_value && value) return refuse(std::string(flag) + " takes no value");
    inv.given |= known->option;
    if (known->option == NsOption) inv.ns = *value;
    if (known->option == KindOption) inv.kinds.emplace_back(*value);
    if (known->option == LimitOption) inv.limit = *value;
  }
  return inv;
}

// --limit as a count the service serves whole, or nothing after the usage message.
std::optional<std::int64_t> limit_of(const Subcommand& sub, const Invocation& inv, std::int64_t fallback) {
  if (!inv.has(LimitOption)) return fallback;
  auto n = parse_int(inv.limit);
  if (!n || *n < 1 || *n > most_per_request) {
    usage_error(sub, "--limit wants a whole number from 1 to 100");
    return std::nullopt;
  }
  return n;
}

std::string chosen_namespace(const Invocation& inv) {
  return inv.has(NsOption) ? inv.ns : recording_namespace().name;
}

std::size_t output_width() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return static_cast<std::size_t>(env_int("COLUMNS", default_width, 20, 10000));
}

// --- the service ---

struct Connection {
  MemoryClient client;
  std::string key_source;  // "TAVRIN_API_KEY" or the key file's path; messages name it, never the key
};

std::optional<Connection> connect() {
  std::string base = memory_base_url();
  if (base.empty()) {
    complain("TAVRIN_URL is empty: unset it for the local memory service at " + std::string(default_base_url) +
             ", or set it to the service's address");
    return std::nullopt;
  }
  std::string problem;
  std::optional<ServiceKey> key = user_service_key(base, &problem);
  if (!key) {
    complain(problem);
    return std::nullopt;
  }
  return Connection{{base, key->key}, key->source};
}

// The answer as a JSON object when the service gave one with a 2xx status; otherwise the reason
// goes to standard error and nothing is returned. A 404 means `not_found` where one is given.
std::optional<Json> answer_of(const HttpResponse& r, const Connection& c, const std::string& not_found = {}) {
  const std::string& base = c.client.base_url;
  if (r.status == 0) {
    if (!r.network_failure) {
      complain("no request was made to the memory service: " + r.failure);
    } else {
      std::string hint = is_loopback_url(base) ? "; start it with tavrin-memory-server" : "";
      complain("cannot reach the memory service at " + base + ": " + r.failure + hint);
    }
    return std::nullopt;
  }
  Json body = parse_json(r.body);
  if (r.status == 401) {
    std::string hint = c.key_source.starts_with("TAVRIN_API_KEY")
                           ? "set it to one of the service's keys"
                           : "the file may belong to another tavrin-memory-server than the one running; set "
                             "TAVRIN_API_KEY to a key it accepts";
    complain("the memory service at " + base + " refused the API key from " + c.key_source + " (401); " + hint);
    return std::nullopt;
  }
  if (r.status == 404 && !not_found.empty()) {
    complain(not_found);
    return std::nullopt;
  }
  if (r.status < 200 || r.status >= 300) {
    const std::string* error = string_member(body, "error");
    complain("the memory service at " + base + " answered " + std::to_string(r.status) +
             (error && !error->empty() ? ": " + single_line(*error) : ""));
    return std::nullopt;
  }
  if (body.is_discarded() || !body.is_object()) {
    complain("the memory service at " + base + " answered with something that is not a JSON object");
    return std::nullopt;
  }
  return body;
}

// --json: the service's own answer, one document.
int print_answer_text(const HttpResponse& r) {
  say(terminal_safe_json(r.body) + "\n");
  return exit_ok;
}

std::string records_text(std::int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// The member, or null: the formatters take any value and show nothing of what they cannot read.
const Json& member_or_null(const Json& object, std::string_view name) {
  static const Json null_value;
  const Json* value = json_member(object, name);
  return value ? *value : null_value;
}

// --- the subcommands ---

int run_list(const Subcommand& sub, const Invocation& inv) {
  if (inv.words.size() > 1) return usage_error(sub, "list takes at most one namespace");
  if (!inv.words.empty() && inv.has(NsOption)) return usage_error(sub, "give the namespace once, as a word or with --ns");
  bool one_namespace = !inv.words.empty() || inv.has(NsOption);
  if (!one_namespace && inv.has(LimitOption))
    return usage_error(sub, "--limit counts the records of one namespace: tavrin memory list NS --limit N");
  auto limit = limit_of(sub, inv, default_list_limit);
  if (!limit) return exit_usage;
  auto c = connect();
  if (!c) return exit_failed;

  if (!one_namespace) {
    HttpResponse r = list_namespaces(c->client);
    auto answer = answer_of(r, *c);
    if (!answer) return exit_failed;
    if (inv.has(JsonOption)) return print_answer_text(r);
    std::string table = format_namespaces(member_or_null(*answer, "namespaces"), output_width());
    say(table.empty() ? "The memory service holds no records yet.\n" : table);
    return exit_ok;
  }
  std::string ns = inv.words.empty() ? inv.ns : inv.words[0];
  HttpResponse r = namespace_timeline(c->client, ns, *limit);
  auto answer = answer_of(r, *c);
  if (!answer) return exit_failed;
  if (inv.has(JsonOption)) return print_answer_text(r);
  std::string table = format_records(member_or_null(*answer, "records"), Scores::Hidden, output_width());
  say(table.empty() ? "No records in namespace " + ns + ".\n" : table);
  return exit_ok;
}

int run_search(const Subcommand& sub, const Invocation& inv) {
  std::string text = join(inv.words, " ");
  if (trim(text).empty()) return usage_error(sub, "search needs the text to look for");
  auto limit = limit_of(sub, inv, default_search_limit);
  if (!limit) return exit_usage;
  auto c = connect();
  if (!c) return exit_failed;
  std::string ns = chosen_namespace(inv);
  HttpResponse r = search_records(c->client, ns, text, inv.kinds, *limit);
  auto answer = answer_of(r, *c);
  if (!answer) return exit_failed;
  if (inv.has(JsonOption)) return print_answer_text(r);
  std::string table = format_records(member_or_null(*answer, "records"), Scores::Shown, output_width());
  say(table.empty() ? "No records in namespace " + ns + " match.\n" : table);
  return exit_ok;
}

int run_show(const Subcommand& sub, const Invocation& inv) {
  if (inv.words.size() != 1) return usage_error(sub, "show takes one record id");
  auto c = connect();
  if (!c) return exit_failed;
  std::string ns = chosen_namespace(inv);
  const std::string& id = inv.words[0];
  HttpResponse r = read_record(c->client, ns, id);
  auto answer = answer_of(r, *c, "no record with id " + id + " in namespace " + ns);
  if (!answer) return exit_failed;
  if (inv.has(JsonOption)) return print_answer_text(r);
  say(format_record_detail(member_or_null(*answer, "record")));
  return exit_ok;
}

// A terminal on both ends is asked; anything else forgets nothing.
bool confirmed_on_terminal(const std::string& question) {
  write_all_fd(STDERR_FILENO, question + " [y/N] ");
  std::string line;
  char ch;
  while (::read(STDIN_FILENO, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  if (!is_valid_utf8(line)) return false;
  std::string answer = to_lower(trim(line));
  return answer == "y" || answer == "yes";
}

// A forget is reported only when the answer says how many records went: any other 200 (a proxy's
// page, another service) deleted nothing that we know of.
bool deletion_confirmed(const Json& answer, const HttpResponse& r, const Connection& c, std::int64_t at_least) {
  const Json* deleted = json_member(answer, "deleted");
  if (deleted && deleted->is_number_integer() && deleted->get<std::int64_t>() >= at_least) return true;
  complain("the memory service at " + c.client.base_url + " answered " + std::to_string(r.status) +
           " without saying what it deleted; nothing is known to be forgotten");
  return false;
}

int run_forget(const Subcommand& sub, const Invocation& inv) {
  bool all = inv.has(AllOption);
  if (all && !inv.words.empty()) return usage_error(sub, "give either a record id or --all, not both");
  if (!all && inv.words.size() != 1) return usage_error(sub, "forget takes one record id, or --all");
  std::string ns = chosen_namespace(inv);
  bool can_ask = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
  if (all && !inv.has(YesOption) && !can_ask)
    return usage_error(sub, "--all forgets every record of namespace " + ns +
                                "; add --yes to confirm (there is no terminal to ask on)");
  auto c = connect();
  if (!c) return exit_failed;

  if (!all) {
    const std::string& id = inv.words[0];
    HttpResponse r = forget_record(c->client, ns, id);
    auto answer = answer_of(r, *c, "no record with id " + id + " in namespace " + ns);
    if (!answer) return exit_failed;
    if (!deletion_confirmed(*answer, r, *c, 1)) return exit_failed;
    if (inv.has(JsonOption)) return print_answer_text(r);
    say("Forgot record " + id + " in namespace " + ns + ".\n");
    return exit_ok;
  }
  if (!inv.has(YesOption)) {
    auto stats = answer_of(namespace_stats(c->client, ns), *c);
    if (!stats) return exit_failed;
    std::int64_t count = integer_member(*stats, "recordCount");
    if (count > 0 && !confirmed_on_terminal("Forget all " + records_text(count) + " of namespace " + ns +
                                            "? This cannot be undone.")) {
      complain("nothing was forgotten");
      return exit_failed;
    }
  }
  HttpResponse r = forget_namespace(c->client, ns);
  auto answer = answer_of(r, *c);
  if (!answer) return exit_failed;
  if (!deletion_confirmed(*answer, r, *c, 0)) return exit_failed;
  if (inv.has(JsonOption)) return print_answer_text(r);
  say("Forgot all " + records_text(integer_member(*answer, "deleted")) + " of namespace " + ns + ".\n");
  return exit_ok;
}

struct ExportTarget {
  std::string ns;  // the name the service stores, which goes into every line
  std::int64_t record_count = 0;
};

// Writes the namespace's records as JSON lines, newest first, page after page; false after a
// message when the service failed. `shortfall` names a namespace of which fewer records were
// written than it held when the export began.
bool export_namespace(const Connection& c, const ExportTarget& target, std::vector<std::string>& shortfall) {
  std::int64_t written = 0;
  std::string before;
  do {
    auto answer = answer_of(namespace_timeline(c.client, target.ns, most_per_request, before), c);
    if (!answer) return false;
    const Json& records = member_or_null(*answer, "records");
    std::string lines;
    if (records.is_array()) {
      for (Json record : records) {
        if (!record.is_object()) continue;
        record["namespace"] = target.ns;
        lines += terminal_safe_json(compact_json(record));
        lines += '\n';
        ++written;
      }
    }
    say(lines);
    const std::string* next = string_member(*answer, "next");
    before = next ? *next : std::string();
  } while (!before.empty());
  if (written < target.record_count)
    shortfall.push_back(target.ns + " holds " + std::to_string(target.record_count) + ", " + std::to_string(written) +
                        " written");
  return true;
}

int run_export(const Subcommand& sub, const Invocation& inv) {
  if (!inv.words.empty()) return usage_error(sub, "export takes no words");
  if (inv.has(AllNamespacesOption) && inv.has(NsOption)) return usage_error(sub, "give --ns or --all-namespaces, not both");
  auto c = connect();
  if (!c) return exit_failed;
  std::vector<ExportTarget> targets;
  if (inv.has(AllNamespacesOption)) {
    auto answer = answer_of(list_namespaces(c->client), *c);
    if (!answer) return exit_failed;
    const Json& list = member_or_null(*answer, "namespaces");
    if (list.is_array()) {
      for (const Json& n : list) {
        const std::string* name = string_member(n, "namespace");
        if (name) targets.push_back({*name, integer_member(n, "recordCount")});
      }
    }
  } else {
    std::string ns = chosen_namespace(inv);
    auto stats = answer_of(namespace_stats(c->client, ns), *c);
    if (!stats) return exit_failed;
    const std::string* name = string_member(*stats, "namespace");  // the name stored: team/x is x
    targets.push_back({name ? *name : ns, integer_member(*stats, "recordCount")});
  }
  std::vector<std::string> shortfall;
  for (const ExportTarget& target : targets)
    if (!export_namespace(*c, target, shortfall)) return exit_failed;
  if (!shortfall.empty()) {
    // Records forgotten or expired while the export ran are no loss; anything else is.
    complain("the export is incomplete (" + join(shortfall, "; ") + ")");
    return exit_failed;
  }
  return exit_ok;
}

// A one-time login link to the service's viewer, printed, and opened where a browser can be.
int run_open(const Subcommand& sub, const Invocation& inv) {
  if (!inv.words.empty()) return usage_error(sub, "open takes no words");
  auto c = connect();
  if (!c) return exit_failed;
  HttpResponse r = http_request(HttpClientKind::Shared, c->client.base_url + "/v1/viewer/login", c->client.api_key,
                                std::string("{}"));
  if (r.status == 404) {
    complain("the memory service at " + c->client.base_url + " has no viewer (it is older than this tavrin)");
    return exit_failed;
  }
  auto answer = answer_of(r, *c);
  if (!answer) return exit_failed;
  const std::string* path = string_member(*answer, "path");
  if (!path || !path->starts_with("/login?token=")) {
    complain("the memory service at " + c->client.base_url + " answered without a login link");
    return exit_failed;
  }
  std::string base = c->client.base_url;
  while (base.ends_with("/")) base.pop_back();
  // The viewer opens on the namespace this project records to (or the one asked for).
  const std::string url = base + *path + "&ns=" + percent_encode(chosen_namespace(inv));
  if (inv.has(JsonOption)) return print_answer_text(r);
  std::string text = "The memory viewer (this link works once, within a minute):\n\n  " + url + "\n\n";
  if (!is_loopback_url(base))
    text += "The viewer answers only on a loopback address: open it on the machine that runs the service, or\n"
            "through a tunnel to it (ssh -L PORT:127.0.0.1:PORT HOST, then the same path on 127.0.0.1:PORT).\n";
  say(text);
  if (inv.has(NoBrowserOption) || !is_loopback_url(base)) return exit_ok;
  if (auto why = open_in_browser(url)) {
    say("No browser was started (" + *why + "); open the link yourself.\n");
  } else {
    say("Opened in your browser.\n");
  }
  return exit_ok;
}

constexpr Subcommand subcommands[] = {
    {"list", "list [--json]\nlist NS [--limit N] [--json]",
     "The namespaces with their record counts and newest record; with a namespace, its newest records\n"
     "(20 unless --limit, at most 100).",
     NsOption | JsonOption | LimitOption, run_list},
    {"search", "search QUERY... [--kind KIND]... [--limit N] [--ns NS] [--json]",
     "The records most like QUERY, best first, with their scores (10 unless --limit, at most 100);\n"
     "--kind, repeated, keeps those kinds only.",
     NsOption | JsonOption | LimitOption | KindOption, run_search},
    {"show", "show ID [--ns NS] [--json]", "One record in full.", NsOption | JsonOption, run_show},
    {"forget", "forget ID [--ns NS] [--json]\nforget --all [--yes] [--ns NS] [--json]",
     "Forgets one record, or every record of the namespace: asked on the terminal, or --yes.",
     NsOption | JsonOption | AllOption | YesOption, run_forget},
    {"export", "export [--ns NS | --all-namespaces]",
     "Every record of the namespace (or of every namespace) as JSON lines, each with its namespace.",
     NsOption | JsonOption | AllNamespacesOption, run_export},
    {"open", "open [--ns NS] [--no-browser] [--json]",
     "The memory service's viewer in a browser: a login link that works once, within a minute, printed\n"
     "and opened in your browser where one can be started (a graphical session with xdg-open). It opens\n"
     "on the namespace this project records to, or on NS.",
     NsOption | JsonOption | NoBrowserOption, run_open},
};

}  // namespace

std::optional<ServiceKey> user_service_key(const std::string& base, std::string* problem) {
  return service_key_for(base, problem);
}

std::string memory_usage() {
  std::string text = "usage: tavrin memory SUBCOMMAND ...\n";
  for (const Subcommand& sub : subcommands) {
    text += '\n';
    append_lines(text, "  tavrin memory ", sub.forms);
    append_lines(text, "      ", sub.summary);
  }
  text +=
      "\n"
      "The namespace is --ns, else that of TAVRIN_AUTO_RECORD, else claude_code. The service is\n"
      "TAVRIN_URL, else the local memory service at " + std::string(default_base_url) + "; the key is TAVRIN_API_KEY,\n"
      "else, for a service on this machine, the first key in tavrin-memory-server's key file\n"
      "($XDG_DATA_HOME/tavrin-memory/keys, else ~/.local/share/tavrin-memory/keys).\n"
      "--json prints the service's answer as it came. Exit status: 0 done, 1 failed, 2 bad usage.\n";
  return text;
}

int run_memory_command(std::span<const std::string_view> args) {
  if (args.empty()) {
    write_all_fd(STDERR_FILENO, memory_usage());
    return exit_usage;
  }
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    say(memory_usage());
    return exit_ok;
  }
  for (const Subcommand& sub : subcommands) {
    if (sub.name != args[0]) continue;
    auto inv = parse_invocation(sub, args.subspan(1));
    if (!inv) return exit_usage;
    if (inv->help) {
      say(memory_usage());
      return exit_ok;
    }
    return sub.run(sub, *inv);
  }
  write_all_fd(STDERR_FILENO, "tavrin memory: unknown subcommand " + std::string(args[0]) + "\n\n" + memory_usage());
  return exit_usage;
}

}  // namespace tavrin
