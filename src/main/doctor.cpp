#include "main/doctor.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "memory/client.h"
#include "memory/http.h"
#include "runtime/event.h"
#include "runtime/switches.h"
#include "runtime/text.h"
#include "runtime/version.h"

namespace tavrin {

namespace {

constexpr const char* rule_line = "============================================================\n";
// Where the unit-economics figures come from.
constexpr const char* benchmarks_link = "bench/README.md of tavrin-record-hook";

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

void api_line(Sink& sink, const std::string& base, const std::string& key, const std::string& ns) {
  KeyProbe probe = probe_memory_key(base, key, ns);
  sink += "  api           " + std::string(probe.accepted() ? "200" : "UNREACHABLE") + "  " + base + "  (" +
          std::to_string(probe.ms) + "ms)\n";
}

void layer_lines(Sink& sink) {
  sink += "\n  layers firing (resolved from this process env):\n";
  int drift = 0;
  for (const LayerState& row : layer_states()) {
    drift += row.drifted ? 1 : 0;
    sink += "    " + padded(row.on ? "ON" : "off", 3) + "  " + padded(row.label, 24) + "  " + row.variable +
            (row.drifted ? "   <- DRIFT (trimmed layer ON)" : "") + "\n";
  }
  if (drift == 0) {
    sink += "\n  no config drift in this process's env.\n";
  } else {
    sink += "\n  ! " + std::to_string(drift) + " drift issue(s): a trimmed/dead layer is ON in this process.\n";
    sink += "    Fix: clear at User scope, then FULLY restart Claude Code.\n";
  }
}

void ledger_lines(Sink& sink, const std::optional<MemoryStats>& stats) {
  if (!stats) {
    sink += "  (stats unavailable -- no API key or API error)\n";
    return;
  }
  const std::string dot = "  \u00B7  ";
  sink += "  memory depth       " + group_thousands(stats->record_count) + " events" + dot +
          std::to_string(stats_count_by_kind(*stats, "session_start")) + " sessions" + dot + "~" +
          std::to_string(memory_days(*stats)) + "d\n";
  std::int64_t interventions = stats_count_by_kind(*stats, "intervention");
  if (interventions < 1) {
    sink += "  interventions      armed   (loop-break / stall-break / enforce-deny active -- 0 fired yet)\n";
  } else {
    sink += "  interventions      " + std::to_string(interventions) + "   (deny / loop-break / stall-break -- things avoided)\n";
  }
  sink += "  failures captured  " + std::to_string(stats_count_by_kind(*stats, "tool_failure")) + "   (searchable error history)\n";
  sink += "  lessons            " + std::to_string(stats_count_by_kind(*stats, "mistake")) + "\n";
  sink += "  unit economics     ~$0.0001/recall vs ~$0.30 context-stuff = ~3,000x\n";
  sink += std::string(21, ' ') + "(rate, not corpus-multiplied -- " + benchmarks_link + ")\n";
}

}  // namespace

KeyProbe probe_memory_key(const std::string& base, const std::string& key, const std::string& ns) {
  auto start = std::chrono::steady_clock::now();
  KeyProbe probe;
  probe.response = http_request(HttpClientKind::Fresh, base + "/v1/records/" + percent_encode(ns) + "/timeline?limit=1",
                                key, std::nullopt);
  probe.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return probe;
}

std::vector<LayerState> layer_states() {
  std::vector<LayerState> states;
  for (const LayerSwitch& row : layer_table()) {
    bool on = layer_is_on(row);
    states.push_back({row.label, row.variable, on, on && row.status == LayerStatus::Removed});
  }
  return states;
}

void print_doctor_report(Sink& sink) {
  const std::string base = memory_base_url();
  const std::optional<MemoryClient> client = memory_client_from_env();
  const std::string ns = lookup_namespace();

  sink += "\nTAVRIN DOCTOR  (" + std::string(program_name) + " " + program_version + ")\n";
  sink += rule_line;
  if (client) {
    api_line(sink, base, client->api_key, ns);
  } else {
    sink += "  api           NO API KEY (set TAVRIN_API_KEY)\n";
  }
  layer_lines(sink);
  sink += "\nVALUE LEDGER  (namespace: " + ns + ")\n";
  sink += rule_line;
  ledger_lines(sink, client ? fetch_stats(*client, ns) : std::nullopt);
  sink += "\n";
}

}  // namespace tavrin
