#include "runtime/clock.h"

#include <chrono>

namespace tavrin {

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  return ms > 0 ? ms : 0;
}

}  // namespace tavrin
