#pragma once
// The catch-all boundary of a layer: a layer that fails has nothing to say, and the run goes on.
// Also the one starter of the pipeline's detached threads.
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/request_scope.h"
#include "runtime/thread_starter.h"

namespace tavrin {

// The work's result, or an empty (value-initialised) one when it throws.
template <typename Work>
std::invoke_result_t<Work&> guarded(Work&& work) {
  using Result = std::invoke_result_t<Work&>;
  try {
    return work();
  } catch (...) {
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
}

// Runs the work, guarded, on a detached thread (or this thread's warm threads, see
// thread_starter.h); false when it could not be started. These threads are never joined: work
// slower than the answer's deadline must not hold the answer, and the process leaves with _Exit,
// so no static destructor runs under them. The thread works for the starting thread's request.
template <typename Work>
bool start_detached(Work work) {
  try {
    auto run = [work = in_current_request(std::move(work))]() mutable { guarded(work); };
    if (const ThreadStarter* starter = thread_starter()) {
      // A layer's work holds its move-only sender.
      auto held = std::make_shared<decltype(run)>(std::move(run));
      std::function<void()> job = [held] { (*held)(); };
      return (*starter)(job);
    }
    std::thread(std::move(run)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tavrin
