#include "runtime/process_state.h"

#include <atomic>
#include <mutex>

namespace tavrin {

namespace {
std::atomic<bool> network_error_flag{false};
std::mutex deny_mutex;
// Heap-free until set: an empty optional has no work in its constructor or destructor that
// could run under a live layer thread at exit (the hook leaves with _Exit).
std::optional<std::string> deny_reason;
}  // namespace

void set_network_error() { network_error_flag.store(true, std::memory_order_relaxed); }
void clear_network_error() { network_error_flag.store(false, std::memory_order_relaxed); }
bool network_error() { return network_error_flag.load(std::memory_order_relaxed); }

void set_pending_deny(std::string reason) {
  std::lock_guard lock(deny_mutex);
  deny_reason = std::move(reason);
}

void clear_pending_deny() {
  std::lock_guard lock(deny_mutex);
  deny_reason.reset();
}

std::optional<std::string> pending_deny() {
  std::lock_guard lock(deny_mutex);
  return deny_reason;
}

}  // namespace tavrin
