// Threads for work that may block: disk access, a contended lock, a sleep between retries.
// Keeps such work off the threads that serve sockets, so that those always answer at once. The
// pool's threads run below normal priority: when the CPU is short (a listing parsing a day's
// documents on every core), the threads that serve sockets still run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "base/mutex.h"

namespace velmora {

class BlockingPool {
 public:
  // Starts no thread: a thread starts when a task finds no idle one, up to `max_threads`; beyond
  // that tasks wait in order. A thread that stays idle for `idle_timeout` ends.
  BlockingPool(int max_threads, std::chrono::milliseconds idle_timeout);
  // Waits for the queued and running tasks to finish.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on a pool thread. The task should not throw; if it does, the fault is logged.
  // Returns false, having dropped the task, when the system gives no thread (or no memory) to run
  // it. `dropped`, when given, is called in place of `task` if DropQueued removes it before it
  // starts.
  [[nodiscard]] bool Post(std::function<void()> task, std::function<void()> dropped = nullptr);

  // Removes every task still waiting for a thread and calls its `dropped` on the calling thread,
  // outside the pool's lock; returns how many. Tasks running and tasks posted later are not
  // affected. For a stop that must not wait for a queue of slow work.
  std::size_t DropQueued();

  // Threads alive now (running or idle). For tests and figures.
  int threads() const;
  // Tasks waiting for a thread now. For tests.
  std::size_t queued() const;

 private:
  void Work() EXCLUDES(mutex_);

  const int max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  // Held for moments, never while a task runs or is dropped; a task logs its fault outside it.
  mutable Mutex mutex_;
  std::condition_variable_any wake_;      // a task was queued, or the pool is closing
  std::condition_variable_any all_gone_;  // the last thread ended
  struct Queued {
    std::function<void()> task;
    std::function<void()> dropped;
  };
  std::deque<Queued> tasks_ GUARDED_BY(mutex_);
  int threads_ GUARDED_BY(mutex_) = 0;
  int idle_ GUARDED_BY(mutex_) = 0;
  bool closing_ GUARDED_BY(mutex_) = false;
};

}  // namespace velmora
