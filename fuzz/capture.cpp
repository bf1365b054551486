// Redaction, the readable and compact JSON forms (and redaction of every string in a value), and
// the transcript walk for the assistant's last turn; the first byte picks one, the rest is input.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/json_display.h"
#include "capture/redact.h"
#include "capture/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      tavrin::redact(text);
      break;
    case 1: {
      auto value = nlohmann::ordered_json::parse(text, nullptr, false);
      if (value.is_discarded()) break;
      tavrin::display_json(value);
      tavrin::compact_json(value);
      tavrin::redact_json(value);
      break;
    }
    case 2:
      tavrin::assistant_turn_from_text(text);
      break;
  }
  return 0;
}
