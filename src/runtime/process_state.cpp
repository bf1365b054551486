#include "runtime/process_state.h"

#include <atomic>
#include <mutex>

#include "runtime/request_scope.h"

namespace tavrin {

namespace {
std::atomic<bool> network_error_flag{false};
std::mutex deny_mutex;
// Heap-free until set: an empty optional has no work in its constructor or destructor that
// could run under a live layer thread at exit (the hook leaves with _Exit).
std::optional<std::string> deny_reason;

// A thread working for a daemon request uses that request's flag and reason.
std::atomic<bool>& flag() {
  const auto& scope = current_request_scope();
  return scope ? scope->network_error : network_error_flag;
}
}  // namespace

void set_network_error() { flag().store(true, std::memory_order_relaxed); }
void clear_network_error() { flag().store(false, std::memory_order_relaxed); }
bool network_error() { return flag().load(std::memory_order_relaxed); }

void set_pending_deny(std::string reason) {
  const auto& scope = current_request_scope();
  std::lock_guard lock(scope ? scope->deny_mutex : deny_mutex);
  (scope ? scope->deny_reason : deny_reason) = std::move(reason);
}

void clear_pending_deny() {
  const auto& scope = current_request_scope();
  std::lock_guard lock(scope ? scope->deny_mutex : deny_mutex);
  (scope ? scope->deny_reason : deny_reason).reset();
}

std::optional<std::string> pending_deny() {
  const auto& scope = current_request_scope();
  std::lock_guard lock(scope ? scope->deny_mutex : deny_mutex);
  return scope ? scope->deny_reason : deny_reason;
}

}  // namespace tavrin
