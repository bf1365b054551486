#include "runtime/switches.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "runtime/request_scope.h"
#include "runtime/text.h"

namespace tavrin {

namespace {

std::mutex env_mutex;  // constexpr-constructed: no start-up work

bool is_off_word(std::string_view v) { return v == "0" || v == "off" || v == "false" || v == "False"; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr LayerSwitch layers[] = {
    {"auto-record", "TAVRIN_AUTO_RECORD", true, LayerEval::Standard, LayerStatus::Active},
    {"boot recall", "TAVRIN_AUTO_RECALL", true, LayerEval::Standard, LayerStatus::Active},
    {"per-turn recall", "TAVRIN_PER_TURN_RECALL", true, LayerEval::Standard, LayerStatus::Active},
    {"pre-action recall", "TAVRIN_PRE_ACTION_RECALL", true, LayerEval::Standard, LayerStatus::Active},
    {"enforce-deny", "TAVRIN_PRE_ACTION_ENFORCE", true, LayerEval::Standard, LayerStatus::Active},
    {"loop-break", "TAVRIN_LOOP_DETECT", true, LayerEval::Standard, LayerStatus::Active},
    {"stall-break", "TAVRIN_STALL_DETECT", true, LayerEval::Standard, LayerStatus::Active},
    {"no-progress", "TAVRIN_NO_PROGRESS", true, LayerEval::Standard, LayerStatus::Active},
    {"intervention-recording", "TAVRIN_RECORD_INTERVENTIONS", true, LayerEval::Standard, LayerStatus::Active},
    {"value ticker", "TAVRIN_VALUE_TICKER", true, LayerEval::Standard, LayerStatus::Active},
    {"reliability forecast", "TAVRIN_RELIABILITY_FORECAST", true, LayerEval::Standard, LayerStatus::Active},
    {"auto-fix-capture", "TAVRIN_AUTO_FIX_CAPTURE", true, LayerEval::Standard, LayerStatus::Active},
    {"fix corroboration", "TAVRIN_FIX_CORROBORATION", true, LayerEval::Standard, LayerStatus::Active},
    {"replay-gate (x-agent)", "TAVRIN_CROSS_AGENT_REPLAY_GATE", true, LayerEval::Standard, LayerStatus::Active},
    {"lessons digest", "TAVRIN_LESSONS_DIGEST", true, LayerEval::Standard, LayerStatus::Active},
    {"post-ingest (REMOVED)", "TAVRIN_POST_INGEST_CONSISTENCY", false, LayerEval::Standard, LayerStatus::Removed},
    {"code-graph (REMOVED)", "TAVRIN_PRE_ACTION_CODE_KG", false, LayerEval::SetAndNotBlank, LayerStatus::Removed},
    {"domain-KG (REMOVED)", "TAVRIN_PRE_PROMPT_KG", false, LayerEval::SetAndNotBlank, LayerStatus::Removed},
    {"neighbor-join (REMOVED)", "TAVRIN_PRE_ACTION_NEIGHBOR_JOIN", false, LayerEval::SetAndNotBlank, LayerStatus::Removed},
    {"auto-route (REMOVED)", "TAVRIN_AUTO_ROUTE", false, LayerEval::Standard, LayerStatus::Removed},
    {"auto-reflect (REMOVED)", "TAVRIN_AUTO_REFLECT", false, LayerEval::Standard, LayerStatus::Removed},
};

}  // namespace

std::optional<std::string> env_text(const char* name) {
  // A daemon request's own variables come first; the rest of its settings are the daemon's.
  if (const auto& scope = current_request_scope()) {
    auto it = scope->settings.find(std::string_view(name));
    if (it != scope->settings.end()) {
      if (!is_valid_utf8(it->second)) return std::nullopt;
      return it->second;
    }
  }
  std::lock_guard lock(env_mutex);
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool env_switch_standard(const char* name, IfUnset if_unset) {
  auto v = env_text(name);
  if (!v) return if_unset == IfUnset::On;
  return !(v->empty() || is_off_word(*v));
}

bool env_switch_blank_is_on(const char* name) {
  auto v = env_text(name);
  return !v || !is_off_word(*v);
}

bool env_switch_opt_in(const char* name, std::initializer_list<std::string_view> values) {
  auto v = env_text(name);
  if (!v) return false;
  for (std::string_view allowed : values) {
    if (*v == allowed) return true;
  }
  return false;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  // Accumulate towards the negative side so that INT64_MIN parses too.
  std::int64_t value = 0;
  for (char c : text) {
    int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!all_digits(s.substr(i))) return std::nullopt;
    i = s.size();
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading "+", and its result is independent of the locale.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  return value;
}

std::int64_t env_int(const char* name, std::int64_t default_value, std::int64_t min_value,
                     std::int64_t max_value) {
  auto v = env_text(name);
  if (!v) return default_value;
  auto n = parse_int(*v);
  if (!n || *n < min_value || *n > max_value) return default_value;
  return *n;
}

double env_float(const char* name, double default_value) {
  auto v = env_text(name);
  if (!v) return default_value;
  return parse_float(*v).value_or(default_value);
}

bool env_set(std::string_view name, std::string_view value) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
      value.find('\0') != std::string_view::npos)
    return false;
  std::lock_guard lock(env_mutex);
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

void env_unset(const char* name) {
  std::lock_guard lock(env_mutex);
  ::unsetenv(name);
}

std::span<const LayerSwitch> layer_table() { return layers; }

bool layer_is_on(const LayerSwitch& row) {
  if (row.evaluation == LayerEval::SetAndNotBlank) {
    auto v = env_text(row.variable);
    return v && !trim(*v).empty();
  }
  return env_switch_standard(row.variable, row.doctor_default ? IfUnset::On : IfUnset::Off);
}

}  // namespace tavrin
