#include "runtime/thread_starter.h"

namespace tavrin {

namespace {
thread_local const ThreadStarter* current = nullptr;
}  // namespace

void set_thread_starter(const ThreadStarter* starter) { current = starter; }

const ThreadStarter* thread_starter() { return current; }

}  // namespace tavrin
