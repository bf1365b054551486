#pragma once
// Threads kept warm for the detached work of the daemon's requests (a planned tool use's layers
// and intervention writes): starting a thread costs about as much as a small request on these
// machines, and a request starts several. An idle thread takes the next work; when none is idle
// a new one is started, so that work never waits behind other work.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tavrin {

struct WarmThreads {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;   // threads waiting for work
  std::size_t alive = 0;  // threads started and not yet ended
  bool closing = false;
};

// Runs the job on an idle thread or a new one, taking it from `job`; false (the job left in place)
// when the pool is closing or no thread could be started.
bool run_on_warm_thread(WarmThreads& pool, std::function<void()>& job);

// Lets every started job finish, ends the threads and waits for them.
void close_warm_threads(WarmThreads& pool);

}  // namespace tavrin
