#include "daemon/warm_threads.h"

#include <chrono>
#include <thread>

#include "runtime/guarded.h"

namespace tavrin {

namespace {

// A burst of planned tool uses leaves more threads than a quiet daemon needs: beyond this many
// idle ones, or after a minute without work, a thread ends.
constexpr std::size_t most_idle = 16;
constexpr std::chrono::seconds idle_limit{60};

void serve_jobs(WarmThreads& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    if (pool.jobs.empty()) {
      if (pool.closing || pool.idle >= most_idle) break;
      ++pool.idle;
      bool woken = pool.work_ready.wait_for(lock, idle_limit, [&pool] { return pool.closing || !pool.jobs.empty(); });
      --pool.idle;
      if (!woken) break;
      continue;
    }
    std::function<void()> job = std::move(pool.jobs.front());
    pool.jobs.pop_front();
    lock.unlock();
    guarded(job);
    job = nullptr;  // what the work holds is released before the thread waits again
    lock.lock();
  }
  --pool.alive;
  pool.all_ended.notify_all();
}

}  // namespace

bool run_on_warm_thread(WarmThreads& pool, std::function<void()>& job) {
  std::lock_guard lock(pool.mutex);
  if (pool.closing) return false;
  pool.jobs.push_back(std::move(job));
  // Every idle thread already has a job waiting for it when there are as many jobs as idle threads.
  if (pool.jobs.size() <= pool.idle) {
    pool.work_ready.notify_one();
    return true;
  }
  try {
    std::thread([&pool] { serve_jobs(pool); }).detach();
    ++pool.alive;
    return true;
  } catch (...) {
    job = std::move(pool.jobs.back());
    pool.jobs.pop_back();
    return false;
  }
}

void close_warm_threads(WarmThreads& pool) {
  std::unique_lock lock(pool.mutex);
  pool.closing = true;
  pool.work_ready.notify_all();
  pool.all_ended.wait(lock, [&pool] { return pool.alive == 0; });
}

}  // namespace tavrin
