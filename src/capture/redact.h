#pragma once
// Secret redaction: recognisable credentials are replaced by a marker naming their kind before
// any text leaves the machine. TAVRIN_REDACT set to "off" (any case) turns it off; it is read
// on every call.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tavrin {

// The text with every secret replaced; the empty text is returned without reading the switch.
std::string redact(std::string_view text);

// Every string value anywhere in the value redacted; keys, numbers, booleans and null kept.
nlohmann::ordered_json redact_json(const nlohmann::ordered_json& value);

}  // namespace tavrin
