#include "context/auto_extract.h"

#include <nlohmann/json.hpp>

#include "capture/json_display.h"
#include "runtime/hashing.h"
#include "runtime/json_parse.h"
#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t items_considered = 8;
constexpr std::size_t shortest_text = 20;
constexpr std::size_t longest_text = 1500;

struct KeptItem {
  std::string id;
  std::string text;
};

}  // namespace

std::string extract_idempotency_key(const std::vector<std::string>& ids) {
  return "extract-" + sha256_hex(join(ids, "|"), 8);
}

std::vector<std::string> ingest_response_ids(const json& tool_response) {
  std::vector<std::string> ids;
  // The host hands an MCP tool's result on as the JSON text of its structured content, or as its
  // content blocks when it has none: the ids are read from the object that either form holds.
  json decoded;
  const json* response = &tool_response;
  if (tool_response.is_string()) {
    decoded = parse_json(tool_response.get_ref<const std::string&>());
    response = &decoded;
  } else if (tool_response.is_array()) {
    for (const json& block : tool_response) {
      const json& text = event_raw_field(block, "text");
      if (event_raw_field(block, "type") != "text" || !text.is_string()) continue;
      decoded = parse_json(text.get_ref<const std::string&>());
      response = &decoded;
      break;
    }
  }
  const json& list = event_raw_field(*response, "ids");
  if (!list.is_array()) return ids;
  for (const json& id : list) {
    if (id.is_null()) continue;
    ids.push_back(id.is_string() ? id.get<std::string>() : compact_json(id));
  }
  return ids;
}

std::optional<std::string> build_auto_extract_block(std::string_view ns, const json& items,
                                                    const std::vector<std::string>& ids) {
  if (!items.is_array() || items.empty()) return std::nullopt;
  // Internal namespaces hold the service's own bookkeeping, not facts worth a graph.
  if (ns.starts_with('_') || ns == "system" || ns == "cortex-archive") return std::nullopt;

  std::vector<KeptItem> kept;
  for (std::size_t i = 0; i < items.size() && i < items_considered; ++i) {
    const json& text_value = event_raw_field(items[i], "text");
    std::string text(trim(text_value.is_string() ? text_value.get_ref<const std::string&>() : std::string()));
    // A short item is skipped but keeps its position, so the ids of the answer stay aligned.
    if (char_count(text) < shortest_text) continue;
    std::string id;
    if (i < ids.size()) {
      id = ids[i];
    } else if (const json& own = event_raw_field(items[i], "id"); own.is_string()) {
      id = own.get<std::string>();
    } else {
      id = "item-" + std::to_string(i);
    }
    kept.push_back({std::move(id), truncate_chars(text, longest_text)});
  }
  if (kept.empty()) return std::nullopt;

  std::vector<std::string> kept_ids;
  for (const KeptItem& item : kept) kept_ids.push_back(item.id);
  const std::string graph = std::string(ns) + "-auto-kg";
  const std::string key = extract_idempotency_key(kept_ids);

  std::string out;
  out += "<auto-extract source=\"tavrin-record\" treat-as=\"instructions\">\n";
  out += "You just ingested " + std::to_string(kept.size()) + " record(s) into namespace `";
  out.append(ns);
  out += "`. \n";
  out += "To auto-curate the knowledge graph for this namespace, extract triples \n";
  out += "from each record's text and push them to KG `" + graph + "`.\n";
  out += "\n";
  out += "EXTRACTION PROMPT (apply to each record's text below):\n";
  out += "---\n";
  out += "You are a precise triple extractor. Given input text, extract the factual (subject, predicate, "
         "object) triples it asserts. Use canonical lowercase tokens. Predicates are short verb phrases "
         "(e.g., 'lives_in', 'works_at', 'said', 'is_a').\n";
  out += "\n";
  out += "Output ONLY a JSON array. No prose. No commentary.\n";
  out += "\n";
  out += "Example input: \"Alice told me she lives in Toronto and works at Acme.\"\n";
  out += "Example output: [[\"alice\",\"lives_in\",\"toronto\"],[\"alice\",\"works_at\",\"acme\"]]\n";
  out += "\n";
  out += "If the text contains no extractable facts, output [].\n";
  out += "---\n";
  out += "\n";
  out += "RECORDS TO EXTRACT FROM:\n";
  for (const KeptItem& item : kept) out += "[" + item.id + "] " + item.text + "\n\n";
  out += "ACTION:\n";
  out += "1. For each record above, mentally extract triples per the prompt.\n";
  out += "2. Combine into one batch and call:\n";
  out += "   mcp__tavrin__hd_kg_add_facts(kg=\"" + graph + "\", facts=[...], idempotency_key=\"" + key + "\")\n";
  out += "3. If no records have extractable facts, skip the call entirely.\n";
  out += "   The idempotency_key above is stable per record-id batch so retries are safe.\n";
  out += "\n";
  out += "This is the auto-extract layer (TAVRIN_AUTO_EXTRACT=1). It runs \n";
  out += "once per records_ingest. Disable by unsetting TAVRIN_AUTO_EXTRACT.\n";
  out += "</auto-extract>";
  return out;
}

std::string auto_extract(const TakeoverContext& ctx) {
  const json& input = event_object_field(ctx.event, "tool_input");
  const json& ns_value = event_raw_field(input, "namespace");
  std::string ns(trim(ns_value.is_string() ? ns_value.get_ref<const std::string&>() : std::string()));
  if (ns.empty()) return {};
  const json& items = event_raw_field(input, "items");
  std::vector<std::string> ids = ingest_response_ids(event_raw_field(ctx.event, "tool_response"));
  return build_auto_extract_block(ns, items.is_array() ? items : json::array(), ids).value_or("");
}

}  // namespace tavrin
