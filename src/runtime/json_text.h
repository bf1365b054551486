#pragma once
// The two JSON string forms used where the hook writes JSON by hand (answers, envelopes, display
// JSON). Both return a complete string literal, quotation marks included.
#include <string>
#include <string_view>

namespace tavrin {

// Escapes tab, line feed, carriage return, quotation mark and backslash as two-character
// escapes and other control characters as \u00XX; everything else, non-ASCII included, is copied.
std::string json_string_plain(std::string_view text);

// Only printable ASCII is copied; backspace, form feed, tab, line feed, carriage return, quotation
// mark and backslash use their two-character escapes, every other character a \uXXXX escape
// (a surrogate pair above U+FFFF).
std::string json_string_ascii(std::string_view text);

// Appending forms, for builders that write into one buffer.
void append_json_string_plain(std::string& out, std::string_view text);
void append_json_string_ascii(std::string& out, std::string_view text);

}  // namespace tavrin
