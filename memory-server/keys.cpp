#include "keys.h"

#include <fcntl.h>
#include <sha2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin::memory_server {
namespace {

constexpr std::string_view key_prefix = "tv_";
constexpr std::size_t min_key_body = 32;
constexpr std::size_t generated_key_body = 40;
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool is_valid_key(std::string_view key) {
  if (key.size() < key_prefix.size() + min_key_body || key.substr(0, key_prefix.size()) != key_prefix) return false;
  for (char c : key.substr(key_prefix.size()))
    if (!is_alnum(c)) return false;
  return true;
}

std::optional<std::string> generate_key() {
  std::string key(key_prefix);
  while (key.size() < key_prefix.size() + generated_key_body) {
    unsigned char buf[64];
    ssize_t n = getrandom(buf, sizeof buf, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    // 248 is the largest multiple of 62 below 256: rejecting bytes above it keeps every
    // character equally likely.
    for (ssize_t i = 0; i < n && key.size() < key_prefix.size() + generated_key_body; ++i)
      if (buf[i] < 248) key.push_back(alphabet[buf[i] % alphabet.size()]);
  }
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) {
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

bool key_accepted(const std::vector<std::string>& keys, std::string_view presented) {
  bool accepted = false;
  for (const std::string& k : keys) accepted |= keys_equal(k, presented);
  return accepted && !presented.empty();
}

std::string hmac_sha256(std::string_view secret, std::string_view message) {
  constexpr std::size_t block = SHA256_BLOCK_LENGTH;
  unsigned char key[block] = {};
  if (secret.size() > block) {
    SHA2_CTX ctx;
    SHA256Init(&ctx);
    SHA256Update(&ctx, reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    SHA256Final(key, &ctx);
  } else {
    std::memcpy(key, secret.data(), secret.size());
  }
  unsigned char pad[block];
  unsigned char inner[SHA256_DIGEST_LENGTH], outer[SHA256_DIGEST_LENGTH];
  SHA2_CTX ctx;
  for (std::size_t i = 0; i < block; ++i) pad[i] = key[i] ^ 0x36;
  SHA256Init(&ctx);
  SHA256Update(&ctx, pad, block);
  SHA256Update(&ctx, reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  SHA256Final(inner, &ctx);
  for (std::size_t i = 0; i < block; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256Init(&ctx);
  SHA256Update(&ctx, pad, block);
  SHA256Update(&ctx, inner, sizeof inner);
  SHA256Final(outer, &ctx);
  return std::string(reinterpret_cast<const char*>(outer), sizeof outer);
}

std::vector<std::string> parse_key_list(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view piece = trim(list.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

KeyFileRead read_key_file(const std::string& path) {
  KeyFileRead out;
  // Non-blocking, so that a FIFO or a device given as the key file cannot hold the start-up in
  // open(); anything but a regular file is refused just below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) out.error = errno_text("opening key file " + path);
    return out;
  }
  out.exists = true;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    out.error = errno_text("reading key file " + path);
  } else if (!S_ISREG(st.st_mode)) {
    out.error = "key file " + path + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    out.error = "key file " + path + " belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    out.error = "key file " + path + " is accessible to group or others; run: chmod 600 " + path;
  }
  std::string content;
  if (out.error.empty()) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() < (1u << 20)) content.append(buf, static_cast<std::size_t>(n));
    if (n < 0) out.error = errno_text("reading key file " + path);
  }
  ::close(fd);
  if (!out.error.empty()) return out;
  std::string_view rest = content;
  std::size_t line_no = 0;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = trim(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    if (!is_valid_key(line)) {
      // The line itself is a secret or a mistyped one: name only its position.
      out.error = "key file " + path + " line " + std::to_string(line_no) +
                  " is not a key of the form tv_ followed by at least 32 letters or digits";
      out.keys.clear();
      return out;
    }
    out.keys.emplace_back(line);
  }
  return out;
}

std::optional<std::string> create_key_file(const std::string& path) {
  std::optional<std::string> key = generate_key();
  if (!key) return errno_text("generating a key");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno_text("creating key file " + path);
  std::string line = *key + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    errno = saved;
    return errno_text("writing key file " + path);
  }
  return std::nullopt;
}

}  // namespace tavrin::memory_server
