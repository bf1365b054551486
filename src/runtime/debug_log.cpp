#include "runtime/debug_log.h"

#include <unistd.h>

#include <string>

#include "runtime/switches.h"

namespace tavrin {

bool debug_log_on() { return env_switch_standard("TAVRIN_NATIVE_DEBUG", IfUnset::Off); }

void debug_log(std::string_view message) {
  if (!debug_log_on()) return;
  std::string line = "[tavrin-native] ";
  line.append(message);
  line.push_back('\n');
  // One write per line, so that lines of concurrent threads do not interleave.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace tavrin
