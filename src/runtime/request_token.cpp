#include "runtime/request_token.h"

#include <sys/random.h>

#include <cstdint>

#include "runtime/hex.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"
#include "runtime/text.h"

namespace tavrin {

std::optional<std::string> new_request_token() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return hex_bytes(bytes, sizeof bytes);
}

bool is_request_token(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> read_request_token(std::string_view file_name) {
  auto text = read_state_text(state_file(file_name));
  if (!text) return std::nullopt;
  std::string_view token = trim(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool tokens_match(std::string_view expected, std::string_view presented) {
  std::size_t longest = expected.size() > presented.size() ? expected.size() : presented.size();
  unsigned difference = expected.size() == presented.size() ? 0u : 1u;
  for (std::size_t i = 0; i < longest; ++i) {
    unsigned char a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    unsigned char b = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0 && !expected.empty();
}

}  // namespace tavrin
