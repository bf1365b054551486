#pragma once
// Text helpers shared by every subsystem. Lengths count Unicode characters (code points), never
// bytes; the texts passed in are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

bool is_valid_utf8(std::string_view bytes);

// One character of a UTF-8 text, the one decoder every walk over characters uses. A byte that
// does not begin a valid, shortest-form encoding of a scalar value decodes as U+FFFD with length
// 1 and valid false, so that a walk always moves on by at least one byte.
struct Utf8Char {
  std::uint32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Char decode_utf8(std::string_view text, std::size_t i);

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

// The words of a text, for grouping texts that differ only in case, punctuation and spacing:
// A-Z are lowered, other letters and digits of every script stay, everything else separates
// words. The first max_words words, joined by single spaces.
std::string normalized_words(std::string_view text, std::size_t max_words = SIZE_MAX);

// The parts joined by the separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Bytes outside A-Z a-z 0-9 - . _ ~ become %XX with upper-case hexadecimal digits, and so do the
// dots of "." and "..": every name goes into a URL as one path segment or one query value, so a
// "/", "#", "?", "%", space or dot step never ends or changes the path.
std::string percent_encode(std::string_view text);

// The last `count` lines of the text (a final newline ends the last line, it does not start one).
std::string_view last_lines(std::string_view text, std::int64_t count);

// A score with exactly two digits after the decimal point (0.8 gives "0.80").
std::string format_score(double score);

// 1234567 -> "1,234,567"; a minus sign stays in front of the grouped digits.
std::string group_thousands(std::int64_t n);

}  // namespace tavrin
