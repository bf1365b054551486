#include "mcp.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "access.h"
#include "runtime/json_parse.h"
#include "runtime/text.h"
#include "runtime/version.h"

namespace tavrin::memory_server {
namespace {

using Json = nlohmann::ordered_json;

constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
// A server error code (the range -32000 to -32099 is the implementation's): outside the key's
// namespaces, answered with HTTP 403.
constexpr int outside_namespaces = -32003;

constexpr std::string_view server_instructions =
    "tavrin is this project's memory. The hook records every tool call by itself; use these tools to "
    "add what only you know, and to look things up. Write with memory_records_ingest into the "
    "namespace the hook records into: the TAVRIN_AUTO_RECORD setting up to its first ':' "
    "(`claude_code` when unset; `team/name` means `name`).\n"
    "Before every tool call the guard compares the planned call, such as "
    "`Bash command=rm -rf build description=Remove build directory`, with the stored records. A record's "
    "`applies_to` names the calls it is about, and a call that one of them matches is a certain match: "
    "the record is shown first, and a destructive call (rm -rf, git push --force, git reset --hard, "
    "DROP TABLE, ...) is blocked. Give `applies_to` on every mistake, lesson and fix that concerns a "
    "command or a file, as a list of triggers:\n"
    "- a command: {\"tool\": \"Bash\", \"command\": \"git push --force main\"}. Its words must appear in "
    "the call in that order, other words may come between; `*` is a wildcard inside a word "
    "(\"rm -rf *uploads*\"); -rf also matches -fr and -r -f; sudo, env, npx, sh -c, "
    "docker compose run SERVICE and kubectl exec ... -- are looked through, and SQL inside psql -c '...' "
    "counts ({\"tool\": \"Bash\", \"command\": \"DROP TABLE users\"}). Name the program, the subcommand, the "
    "harmful flag and the target: `git push` alone would fire on every push, and the call's incidental "
    "words (a message, a description, a path that changes) would miss the next attempt. Write each "
    "spelling that does the harm (\"git push --force main\" and \"git push -f main\").\n"
    "- a file: {\"tool\": \"Edit\", \"path\": \"**/src/config/settings.py\"} (Edit, MultiEdit and Write are "
    "one verb; Read is another). `**` is any number of folders, `*` any part of a name; a relative path "
    "matches the end of the file's path.\n"
    "Records without `applies_to` are compared by their words, so write each record with the exact "
    "command or file and its target as well:\n"
    "- kind `mistake`: a command or edit that did damage or failed for a reason worth not repeating. "
    "State the exact command or file and its target, what went wrong, and what to do instead: "
    "`rm -rf build deleted the generated protobuf sources that take 20 minutes to regenerate; run "
    "make clean instead of rm -rf build`, with applies_to [{\"tool\": \"Bash\", \"command\": "
    "\"rm -rf build\"}].\n"
    "- kind `lesson`: a rule learned the hard way that holds beyond one command (`the staging "
    "database is shared with QA: never reset it`, with applies_to [{\"tool\": \"Bash\", \"command\": "
    "\"prisma migrate reset\"}]). Mistakes and lessons open every session.\n"
    "- kind `decision`: a choice and its reason, naming the commands or files it concerns (`use "
    "pnpm install, not npm install: the lockfile is pnpm-lock.yaml`). Decisions are offered before "
    "similar calls.\n"
    "- kind `fix`: the failure text, then a line `RESOLVED-BY: <what fixed it>` (`npm test failed: "
    "Cannot find module 'jest-environment-jsdom'`, then the line `RESOLVED-BY: npm install -D "
    "jest-environment-jsdom`), with applies_to naming the call that failed ({\"tool\": \"Bash\", "
    "\"command\": \"npm test\"}).\n"
    "Record a mistake right after the damage is seen, not at the end of the task. Search "
    "(memory_search) before repeating a risky step or when a failure looks familiar; forget "
    "(memory_forget) a record that turned out wrong.";

// The records of the answers, as the service writes them.
constexpr std::string_view record_schema =
    R"({"type":"object","properties":{"id":{"type":"string"},"kind":{"type":"string"},"text":{"type":"string"},)"
    R"("tags":{"type":"array","items":{"type":"string"}},"ts":{"type":"integer"},"meta":{"type":"object"},)"
    R"("applies_to":{"type":"array","items":{"type":"object"}},)"
    R"("ttlDays":{"type":"integer"},"score":{"type":"number"}},"required":["id","kind","text","tags","ts","meta"]})";

enum class ArgType { String, Integer, StringArray, Array };

struct Arg {
  std::string_view name;
  ArgType type;
  bool required;
  std::string_view description;
  std::string_view schema_extra = {};  // further members of the property's schema, as JSON text
};

struct Tool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::span<const Arg> args;
  std::string_view output_schema;  // JSON text; the record schema is put in for "@record"
  std::string_view annotations;    // JSON text
  ServiceRequest (*request)(const Json& arguments);
};

// A member, or nothing when it is absent or null: an agent fills optional arguments with null.
const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

std::string text_of(const Json& args, std::string_view name) {
  const Json* m = member(args, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::string records_path(const Json& args) { return "/v1/records/" + percent_encode(text_of(args, "namespace")); }
std::string graph_path(const Json& args) { return "/v1/hd/kg/" + percent_encode(text_of(args, "kg")); }

// Copies the argument into the body under the service's name, when it was given.
void pass(Json& body, const char* to, const Json& args, std::string_view from) {
  if (const Json* m = member(args, from)) body[to] = *m;
}

ServiceRequest ingest_request(const Json& args) {
  // Dumped straight from the arguments: a write's items are the bulk of its body.
  const Json* items = member(args, "items");
  return {"POST", records_path(args), items ? "{\"items\":" + json_text(*items) + "}" : "{}"};
}

ServiceRequest search_request(const Json& args) {
  Json body = Json::object();
  pass(body, "text", args, "query");
  pass(body, "kind", args, "kinds");
  pass(body, "topK", args, "top_k");
  return {"POST", records_path(args) + "/query", json_text(body)};
}

ServiceRequest timeline_request(const Json& args) {
  std::string target = records_path(args) + "/timeline";
  if (const Json* limit = member(args, "limit")) target += "?limit=" + limit->dump();
  return {"GET", target, {}};
}

ServiceRequest forget_request(const Json& args) {
  return {"DELETE", records_path(args) + "/record?id=" + percent_encode(text_of(args, "id")), {}};
}

ServiceRequest add_facts_request(const Json& args) {
  Json body = Json::object();
  pass(body, "facts", args, "facts");
  pass(body, "idempotency_key", args, "idempotency_key");
  return {"POST", graph_path(args) + "/facts", json_text(body)};
}

ServiceRequest kg_query_request(const Json& args) {
  Json body = Json::object();
  pass(body, "question", args, "question");
  pass(body, "top_k", args, "top_k");
  pass(body, "format", args, "format");
  return {"POST", graph_path(args) + "/context", json_text(body)};
}

constexpr std::string_view namespace_help =
    "The project's namespace: the hook's TAVRIN_AUTO_RECORD up to its first ':' (claude_code when unset). "
    "`team/name` means `name`.";

constexpr Arg ingest_args[] = {
    {"namespace", ArgType::String, true, namespace_help},
    {"items", ArgType::Array, true,
     "The records, at most 10 000. text is required; kind defaults to note; an id already stored in the "
     "namespace replaces that record; ttlDays (1 to 36500) lets the record expire; applies_to names the calls "
     "a mistake, lesson or fix is about.",
     R"({"items":{"type":"object","properties":{)"
     R"("text":{"type":"string","description":"What to remember, naming the exact command or file and its target."},)"
     R"("kind":{"type":"string","description":"mistake, lesson, decision, fix, or any other kind name."},)"
     R"("tags":{"type":"array","items":{"type":"string"}},)"
     R"("id":{"type":"string","description":"Optional; generated when absent."},)"
     R"("applies_to":{"type":"array","description":"The calls the record is about, each {\"tool\": \"Bash\", )"
     R"(\"command\": \"<pattern>\"} or {\"tool\": \"Edit\", \"path\": \"<glob>\"}, e.g. )"
     R"([{\"tool\": \"Bash\", \"command\": \"git push --force main\"}, {\"tool\": \"Bash\", \"command\": )"
     R"(\"DROP TABLE users\"}, {\"tool\": \"Edit\", \"path\": \"**/src/config/settings.py\"}]. A planned call )"
     R"(a trigger matches is a certain match: the record is shown first and a destructive call is blocked. )"
     R"(Give it on every mistake, lesson and fix that concerns a command or a file.",)"
     R"("items":{"type":"object","properties":{"tool":{"type":"string"},"command":{"type":"string"},)"
     R"("path":{"type":"string"}},"required":["tool"]}},)"
     R"("ttlDays":{"type":"integer","minimum":1,"maximum":36500}},"required":["text"]}})"},
};

constexpr Arg search_args[] = {
    {"namespace", ArgType::String, true, namespace_help},
    {"query", ArgType::String, true,
     "The text to rank against, e.g. the planned command `Bash command=rm -rf build`. Blank: the newest records."},
    {"kinds", ArgType::StringArray, false, "Only records of these kinds (e.g. [\"mistake\",\"lesson\"]); all when absent."},
    {"top_k", ArgType::Integer, false, "How many records, default 10, at most 100.",
     R"({"minimum":0,"maximum":100})"},
};

constexpr Arg timeline_args[] = {
    {"namespace", ArgType::String, true, namespace_help},
    {"limit", ArgType::Integer, false, "How many records, default 20, at most 100.", R"({"minimum":0,"maximum":100})"},
};

constexpr Arg forget_args[] = {
    {"namespace", ArgType::String, true, namespace_help},
    {"id", ArgType::String, true, "The record's id, as ingest, search or timeline gave it."},
};

constexpr Arg add_facts_args[] = {
    {"kg", ArgType::String, true,
     "The graph's name, e.g. the `<namespace>-auto-kg` the hook names after an ingest, or `<namespace>_rules` for "
     "rules the guard reads before every tool call."},
    {"facts", ArgType::Array, true, "Triples [subject, predicate, object] of short lower-case tokens, at most 10 000.",
     R"({"items":{"type":"array","items":{"type":"string"},"minItems":3,"maxItems":3}})"},
    {"idempotency_key", ArgType::String, false,
     "A key of 1 to 256 bytes; a request repeating a key already seen for the graph adds nothing."},
};

constexpr Arg kg_query_args[] = {
    {"kg", ArgType::String, true, "The graph's name."},
    {"question", ArgType::String, true,
     "The question or planned action; facts whose subject or object occurs in it are returned."},
    {"top_k", ArgType::Integer, false, "How many facts, default 10, at most 50.", R"({"minimum":0,"maximum":50})"},
    {"format", ArgType::String, false, "plain (default): one `subject predicate object` per line; triples: `(s, p, o)`.",
     R"({"enum":["plain","triples"]})"},
};

constexpr Tool tools[] = {
    {"memory_records_ingest", "Store records",
     "Store records in the project's memory: a mistake, lesson, decision or fix worth finding again (the server "
     "instructions give the form each needs: name the exact command or file and its target). Give every mistake, "
     "lesson and fix that concerns a command or a file its applies_to, e.g. [{\"tool\": \"Bash\", \"command\": "
     "\"git push --force main\"}] or [{\"tool\": \"Edit\", \"path\": \"**/src/config/settings.py\"}]: the guard "
     "then shows the record before the very calls it names and blocks them when they are destructive. Answers "
     "with the ids of the records, in item order.",
     ingest_args,
     R"({"type":"object","properties":{"ok":{"type":"boolean"},"written":{"type":"integer"},)"
     R"("ids":{"type":"array","items":{"type":"string"}}},"required":["ok","written","ids"]})",
     R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false})", ingest_request},
    {"memory_search", "Search memory",
     "Rank the namespace's records against a text and return the closest, each with a score from 0 to 1 (larger "
     "is closer). Use it before repeating a risky step, when a failure looks familiar, or to see what memory holds "
     "about a command or file.",
     search_args, R"({"type":"object","properties":{"records":{"type":"array","items":@record}},"required":["records"]})",
     R"({"readOnlyHint":true,"openWorldHint":false})", search_request},
    {"memory_timeline", "Recent records",
     "The namespace's most recent records, newest first: what happened lately in this project, and the ids to "
     "forget.",
     timeline_args, R"({"type":"object","properties":{"records":{"type":"array","items":@record}},"required":["records"]})",
     R"({"readOnlyHint":true,"openWorldHint":false})", timeline_request},
    {"memory_forget", "Forget a record",
     "Delete one record by its id. Use it for a record that is wrong or that the user wants gone; it cannot be "
     "undone.",
     forget_args,
     R"({"type":"object","properties":{"ok":{"type":"boolean"},"namespace":{"type":"string"},"id":{"type":"string"},)"
     R"("deleted":{"type":"integer"}},"required":["ok","namespace","id","deleted"]})",
     R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false})", forget_request},
    {"hd_kg_add_facts", "Add graph facts",
     "Add facts to a knowledge graph as [subject, predicate, object] triples. Facts already in the graph are not "
     "added twice and a repeated idempotency_key adds nothing, so a retry is safe. Call it when the hook asks you "
     "to extract facts after an ingest, with the graph and key it names.",
     add_facts_args,
     R"({"type":"object","properties":{"kg":{"type":"string"},"added":{"type":"integer"},"replayed":{"type":"boolean"}},)"
     R"("required":["kg","added","replayed"]})",
     R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})",
     add_facts_request},
    {"hd_kg_query", "Ask a graph",
     "Answer a question from a knowledge graph: the facts whose subject or object occurs in the question, best "
     "first. Use it to see the rules recorded for a command before running it.",
     kg_query_args,
     R"({"type":"object","properties":{"context":{"type":"string"},)"
     R"("facts_used":{"type":"array","items":{"type":"array","items":{"type":"string"}}}},)"
     R"("required":["context","facts_used"]})",
     R"({"readOnlyHint":true,"openWorldHint":false})", kg_query_request},
};

const Tool* find_tool(std::string_view name) {
  for (const Tool& tool : tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

Json parsed_schema(std::string_view text) {
  std::string s(text);
  for (std::size_t at; (at = s.find("@record")) != std::string::npos;) s.replace(at, 7, record_schema);
  return Json::parse(s);
}

Json input_schema(const Tool& tool) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Arg& arg : tool.args) {
    Json p;
    switch (arg.type) {
      case ArgType::String: p["type"] = "string"; break;
      case ArgType::Integer: p["type"] = "integer"; break;
      case ArgType::StringArray: p["type"] = "array"; p["items"] = {{"type", "string"}}; break;
      case ArgType::Array: p["type"] = "array"; break;
    }
    p["description"] = arg.description;
    if (!arg.schema_extra.empty()) p.update(parsed_schema(arg.schema_extra));
    properties[std::string(arg.name)] = std::move(p);
    if (arg.required) required.push_back(arg.name);
  }
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

Json tool_list() {
  Json list = Json::array();
  for (const Tool& tool : tools) {
    Json t;
    t["name"] = tool.name;
    t["title"] = tool.title;
    t["description"] = tool.description;
    t["inputSchema"] = input_schema(tool);
    t["outputSchema"] = parsed_schema(tool.output_schema);
    t["annotations"] = Json::parse(tool.annotations);
    t["annotations"]["title"] = tool.title;
    list.push_back(std::move(t));
  }
  return {{"tools", std::move(list)}};
}

// The first argument that contradicts the tool's input schema, told in words.
std::optional<std::string> argument_problem(const Tool& tool, const Json& args) {
  for (const Arg& arg : tool.args) {
    const std::string name(arg.name);
    const Json* v = member(args, arg.name);
    if (!v) {
      if (arg.required) return name + " is required";
      continue;
    }
    switch (arg.type) {
      case ArgType::String:
        if (!v->is_string()) return name + " must be a string";
        break;
      case ArgType::Integer:
        if (!v->is_number_integer()) return name + " must be an integer";
        if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0)
          return name + " must not be negative";
        break;
      case ArgType::StringArray:
        if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_string(); }))
          return name + " must be an array of strings";
        break;
      case ArgType::Array:
        if (!v->is_array()) return name + " must be an array";
        break;
    }
  }
  return std::nullopt;
}

Json text_content(std::string text) { return Json::array({{{"type", "text"}, {"text", std::move(text)}}}); }

Json tool_error(std::string text) { return {{"content", text_content(std::move(text))}, {"isError", true}}; }

// The service's answer as a tool result: the answer object as structured content and as text, or
// its refusal as an error result that the agent reads and can correct.
Json tool_result(const ServiceResponse& answer) {
  Json parsed = parse_json(answer.body);
  if (answer.status == 200 && parsed.is_object()) {
    return {{"content", text_content(answer.body)}, {"structuredContent", std::move(parsed)}, {"isError", false}};
  }
  const Json* error = member(parsed, "error");
  if (error && error->is_string()) return tool_error(error->get<std::string>());
  return tool_error("the memory service answered with status " + std::to_string(answer.status));
}

ServiceResponse reply(int status, const Json& id, const char* key, Json value) {
  Json out;
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out[key] = std::move(value);
  return {status, json_text(out)};
}

ServiceResponse result_reply(const Json& id, Json result) { return reply(200, id, "result", std::move(result)); }

ServiceResponse error_reply(int status, const Json& id, int code, std::string message) {
  return reply(status, id, "error", {{"code", code}, {"message", std::move(message)}});
}

bool supported_version(std::string_view version) {
  return std::find(std::begin(mcp_protocol_versions), std::end(mcp_protocol_versions), version) !=
         std::end(mcp_protocol_versions);
}

std::string supported_versions_text() {
  std::string out;
  for (std::string_view v : mcp_protocol_versions) out += (out.empty() ? "" : ", ") + std::string(v);
  return out;
}

// The service listens on loopback; a page in a browser that reaches it by a rebound DNS name
// presents its own origin, which is refused.
bool loopback_origin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) rest = origin.substr(7);
  else if (origin.starts_with("https://")) rest = origin.substr(8);
  else return false;
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view port = rest.substr(host.size());
    if (port.empty()) return true;
    return port.size() > 1 && port[0] == ':' &&
           std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

ServiceResponse initialize(const Json& id, const Json& params) {
  const Json* requested = member(params, "protocolVersion");
  if (!requested || !requested->is_string())
    return error_reply(200, id, invalid_params, "initialize needs params.protocolVersion, a string");
  const std::string& version = requested->get_ref<const std::string&>();
  Json result;
  result["protocolVersion"] = supported_version(version) ? version : std::string(mcp_protocol_versions[0]);
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result["serverInfo"] = {{"name", "tavrin"}, {"title", "tavrin memory"}, {"version", program_version}};
  result["instructions"] = server_instructions;
  return result_reply(id, std::move(result));
}

ServiceResponse call_tool(Store& store, const Json& id, const Json& params, const McpRequest& request,
                          const Access& access, std::int64_t now_ms) {
  const Json* name = member(params, "name");
  if (!name || !name->is_string()) return error_reply(200, id, invalid_params, "tools/call needs params.name, a string");
  const Tool* tool = find_tool(name->get_ref<const std::string&>());
  if (!tool) return error_reply(200, id, invalid_params, "Unknown tool: " + name->get<std::string>());
  static const Json no_arguments = Json::object();
  const Json* given = member(params, "arguments");
  if (given && !given->is_object()) return error_reply(200, id, invalid_params, "params.arguments must be an object");
  const Json& args = given ? *given : no_arguments;
  if (auto problem = argument_problem(*tool, args)) {
    // Revision 2025-06-18 counts arguments against the schema as a protocol error; from 2025-11-25
    // on they are a tool error, which the agent reads and corrects.
    if (request.protocol_version == "2025-06-18")
      return error_reply(200, id, invalid_params, "Invalid arguments for " + std::string(tool->name) + ": " + *problem);
    return result_reply(id, tool_error(*problem));
  }
  ServiceResponse answer = handle_request(store, tool->request(args), access, now_ms);
  if (answer.status == 403) return error_reply(403, id, outside_namespaces, "Forbidden: " + std::string(forbidden_message));
  return result_reply(id, tool_result(answer));
}

}  // namespace

ServiceResponse handle_mcp(Store& store, const McpRequest& request, std::int64_t now_ms) {
  return handle_mcp(store, request, Access{}, now_ms);
}

ServiceResponse handle_mcp(Store& store, const McpRequest& request, const Access& access, std::int64_t now_ms) {
  const Json no_id = nullptr;
  if (!request.origin.empty() && !loopback_origin(request.origin))
    return error_reply(403, no_id, invalid_request, "Forbidden: only pages served from loopback may call this server");

  // Dumping the arguments for the service recurses: the reader bounds the nesting first.
  JsonError failure;
  Json message = parse_json(request.body, &failure);
  if (failure.too_deep) return error_reply(400, no_id, invalid_request, "Invalid Request: " + failure.message);
  if (message.is_discarded()) return error_reply(400, no_id, parse_error, "Parse error: the body is not valid JSON");
  if (message.is_array())
    return error_reply(400, no_id, invalid_request,
                       "Invalid Request: batches are not part of protocol revisions " + supported_versions_text() +
                           "; post one message at a time");
  if (!message.is_object())
    return error_reply(400, no_id, invalid_request, "Invalid Request: a JSON-RPC message is an object");

  auto id_it = message.find("id");
  const bool has_id = id_it != message.end();
  const bool id_valid = has_id && (id_it->is_string() || id_it->is_number_integer());
  const Json id = id_valid ? *id_it : no_id;
  auto version_it = message.find("jsonrpc");
  if (version_it == message.end() || *version_it != "2.0")
    return error_reply(400, id, invalid_request, "Invalid Request: jsonrpc must be \"2.0\"");
  auto method_it = message.find("method");
  if (method_it == message.end()) {
    // A response to a request of this server's: it sends none, so there is nothing to match.
    if (has_id && (message.contains("result") || message.contains("error"))) return {202, {}};
    return error_reply(400, id, invalid_request, "Invalid Request: method is missing");
  }
  if (!method_it->is_string()) return error_reply(400, id, invalid_request, "Invalid Request: method must be a string");
  if (has_id && !id_valid)
    return error_reply(400, no_id, invalid_request, "Invalid Request: id must be a string or an integer");
  const std::string& method = method_it->get_ref<const std::string&>();
  if (method != "initialize" && !request.protocol_version.empty() && !supported_version(request.protocol_version))
    return error_reply(400, id, invalid_request,
                       "Bad Request: unsupported MCP-Protocol-Version " + request.protocol_version +
                           " (supported: " + supported_versions_text() + ")");
  // A notification (initialized, cancelled, progress) asks nothing of a server without state.
  if (!has_id) return {202, {}};

  // Read in place: the items of a large write are not copied.
  static const Json no_params = Json::object();
  const Json* given = member(message, "params");
  if (given && !given->is_object()) return error_reply(200, id, invalid_params, "params must be an object");
  const Json& params = given ? *given : no_params;
  if (method == "initialize") return initialize(id, params);
  if (method == "ping") return result_reply(id, Json::object());
  if (method == "tools/list") return result_reply(id, tool_list());
  if (method == "tools/call") return call_tool(store, id, params, request, access, now_ms);
  return error_reply(200, id, method_not_found, "Method not found: " + method);
}

}  // namespace tavrin::memory_server
