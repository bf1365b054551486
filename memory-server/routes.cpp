#include "routes.h"

#include "names.h"

namespace tavrin::memory_server {
namespace {

struct PathPattern {
  std::string_view prefix;
  std::string_view suffix;
  std::string_view method;
  Endpoint endpoint;
};

// Longer suffixes before the bare form: "/v1/records/{ns}" matches any rest. A path may serve
// several methods, one row each.
constexpr PathPattern patterns[] = {
    {"/v1/records/", "/timeline", "GET", Endpoint::Timeline},
    {"/v1/records/", "/stats", "GET", Endpoint::Stats},
    {"/v1/records/", "/query", "POST", Endpoint::Query},
    {"/v1/records/", "/record", "GET", Endpoint::ReadRecord},
    {"/v1/records/", "/record", "DELETE", Endpoint::ForgetRecord},
    {"/v1/records/", "", "POST", Endpoint::WriteRecords},
    {"/v1/records/", "", "DELETE", Endpoint::ForgetNamespace},
    {"/v1/hd/kg/", "/context", "POST", Endpoint::KgContext},
    {"/v1/hd/kg/", "/facts", "POST", Endpoint::KgFacts},
};

struct FixedPath {
  std::string_view path;
  std::string_view method;
  Endpoint endpoint;
};

constexpr FixedPath fixed_paths[] = {
    {"/v1/agent/recall", "POST", Endpoint::AgentRecall},
    {"/v1/namespaces", "GET", Endpoint::Namespaces},
    {"/health", "GET", Endpoint::Health},
};

}  // namespace

Routed route_request(std::string_view method, std::string_view target) {
  std::string_view path = target;
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  if (auto h = path.find('#'); h != std::string_view::npos) path = path.substr(0, h);

  for (const FixedPath& f : fixed_paths) {
    if (path != f.path) continue;
    if (method != f.method) return {std::nullopt, {405, "use " + std::string(f.method) + " for " + std::string(f.path)}};
    return {Route{f.endpoint, {}, std::string(query)}, {}};
  }
  std::string allowed;  // the methods of a matching path, for the 405
  for (const PathPattern& p : patterns) {
    if (path.substr(0, p.prefix.size()) != p.prefix) continue;
    std::string_view rest = path.substr(p.prefix.size());
    if (!rest.ends_with(p.suffix)) continue;
    if (method != p.method) {
      allowed += (allowed.empty() ? "" : " or ") + std::string(p.method);
      // The bare form matches every rest, so a suffix's own methods are the whole answer.
      if (!p.suffix.empty() && !(&p + 1 < std::end(patterns) && (&p + 1)->suffix == p.suffix)) break;
      continue;
    }
    rest = rest.substr(0, rest.size() - p.suffix.size());
    std::string decoded = percent_decode(rest);
    std::string name(local_name(decoded));
    if (auto problem = name_problem(name)) return {std::nullopt, {400, "invalid name in path: " + *problem}};
    return {Route{p.endpoint, std::move(name), std::string(query)}, {}};
  }
  if (!allowed.empty()) return {std::nullopt, {405, "use " + allowed + " for this path"}};
  return {std::nullopt, {404, "no such endpoint"}};
}

std::optional<std::string> query_parameter(std::string_view query_string, std::string_view name) {
  while (!query_string.empty()) {
    std::size_t amp = query_string.find('&');
    std::string_view pair = query_string.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query_string = query_string.substr(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tavrin::memory_server
