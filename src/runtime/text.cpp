#include "runtime/text.h"

#include <cstdint>
#include <cstdio>
#include <utf8proc.h>

#include "runtime/hex.h"

namespace tavrin {

namespace {

// Byte length of the UTF-8 sequence at s[i], or 0 when it is not a valid, shortest-form
// encoding of a scalar value.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;        // no overlong forms
    if (b0 == 0xED) hi = 0x9F;        // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;        // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  unsigned char b1 = byte(i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset just past the first n characters.
std::size_t offset_after_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && is_continuation(text[i])) ++i;
  }
  return i;
}

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case; skip them eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      __builtin_memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += !is_continuation(c);
  return count;
}

std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, offset_after_chars(text, n)));
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t end = offset_after_chars(text, n);
  if (end >= text.size()) return std::string(text);
  std::string out(text.substr(0, end));
  out += "...";
  return out;
}

Utf8Char decode_utf8(std::string_view text, std::size_t i) {
  std::size_t n = utf8_sequence_length(text, i);
  if (n == 0) return {0xFFFD, 1, false};
  return {decode_at(text, i, n), n, true};
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char c = decode_utf8(text, begin);
    if (!c.valid || !is_unicode_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    Utf8Char c = decode_utf8(text, start);
    if (!c.valid || c.length != end - start || !is_unicode_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  std::uint8_t buffer[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

template <typename Map>
std::string map_case(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Char c = decode_utf8(text, i);
    if (!c.valid) {  // not UTF-8: the byte stays as it is
      out.push_back(text[i++]);
      continue;
    }
    map(out, c.code_point);
    i += c.length;
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_case(text, [](std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else if (cp == 0x130) {
      out += "i\xCC\x87";
    } else {
      append_utf8(out, static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  });
}

std::string to_upper(std::string_view text) {
  return map_case(text, [](std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
    } else {
      append_utf8(out, static_cast<std::uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    }
  });
}

std::string normalized_words(std::string_view text, std::size_t max_words) {
  std::string out;
  std::size_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size() && words <= max_words) {
    Utf8Char c = decode_utf8(text, i);
    std::uint32_t cp = c.code_point;
    std::size_t next = i + c.length;
    bool alnum;
    if (cp < 0x80) {
      alnum = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    } else {
      utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
      alnum = (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
              (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
    }
    if (!alnum) {
      in_word = false;
    } else {
      if (!in_word) {
        if (++words > max_words) break;
        if (words > 1) out.push_back(' ');
        in_word = true;
      }
      if (cp >= 'A' && cp <= 'Z') {
        out.push_back(static_cast<char>(cp + 32));
      } else {
        out.append(text.substr(i, next - i));
      }
    }
    i = next;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out += parts[i];
  }
  return out;
}

std::string format_score(double score) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return buffer;
}

std::string group_thousands(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::size_t sign = digits.starts_with('-') ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "." and ".." alone are path steps, not names: they go out encoded like any other byte.
  const bool dots_only = text == "." || text == "..";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || (c == '.' && !dots_only) || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex_digit(c >> 4, HexCase::Upper));
      out.push_back(hex_digit(c, HexCase::Upper));
    }
  }
  return out;
}

std::string_view last_lines(std::string_view text, std::int64_t count) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  while (count > 0 && at > 0) {
    std::size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string_view::npos) return text;
    at = nl;
    --count;
  }
  return count > 0 ? text : text.substr(at + 1);
}

}  // namespace tavrin
