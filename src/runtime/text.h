#pragma once
// Text helpers shared by every subsystem. Lengths count Unicode characters (code points), never
// bytes; the texts passed in are valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

bool is_valid_utf8(std::string_view bytes);

// Number of Unicode characters in a valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first n characters, no marker.
std::string first_chars(std::string_view text, std::size_t n);

// The text unchanged when it has at most n characters, else its first n characters and "...".
std::string truncate_chars(std::string_view text, std::size_t n);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view text);

// Unicode case mapping of a valid UTF-8 text: ASCII letters map to their counterparts, other
// ASCII bytes stay; lower-casing applies the unconditional full mapping (U+0130 becomes "i" and
// a combining dot above).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace tavrin
