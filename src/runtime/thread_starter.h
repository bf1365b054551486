#pragma once
// How a thread starts its detached work (the pipeline's layers, the intervention writes): on a new
// thread each time, as a hook run does, or on a resident server's warm threads, which the server's
// answering threads name for themselves.
#include <functional>

namespace tavrin {

// Takes the work and returns true, or returns false when it cannot run it.
using ThreadStarter = std::function<bool(std::function<void()>&)>;

// This thread's starter; null (the default) starts a new thread each time. The starter must
// outlive the thread's use of it.
void set_thread_starter(const ThreadStarter* starter);
const ThreadStarter* thread_starter();

}  // namespace tavrin
