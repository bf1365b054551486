#include "runtime/own_program.h"

#include <sys/auxv.h>
#include <unistd.h>

namespace tavrin {

// The kernel passes the dynamic loader's base address to a program that has one, and 0 to one
// that has none.
bool statically_linked() { return ::getauxval(AT_BASE) == 0; }

std::optional<std::string> own_program_directory() {
  std::string self(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return std::nullopt;
  self.resize(static_cast<std::size_t>(n));
  std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return self.substr(0, slash + 1);
}

}  // namespace tavrin
