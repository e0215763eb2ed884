#include "base/blocking_pool.h"

#include <new>
#include <thread>

#include "base/log.h"
#include "base/platform.h"
#include "base/thread_start.h"

namespace velmora {

BlockingPool::BlockingPool(int max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads < 1 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  MutexLock lock(mutex_);
  closing_ = true;
  wake_.notify_all();
  // The threads are detached: each one's last access to the pool is under this lock, so once the
  // count is zero no thread touches the pool again.
  all_gone_.wait(mutex_, [this]() REQUIRES(mutex_) { return threads_ == 0; });
}

bool BlockingPool::Post(std::function<void()> task, std::function<void()> dropped) {
  MutexLock lock(mutex_);
  try {
    tasks_.push_back(Queued{std::move(task), std::move(dropped)});
  } catch (const std::bad_alloc&) {
    return false;  // no memory to queue it: dropped like a task without a thread
  }
  // Each idle thread takes one queued task; a task beyond those gets a thread of its own.
  if (tasks_.size() > static_cast<std::size_t>(idle_) && threads_ < max_threads_) {
    // It waits for this lock before looking.
    if (std::thread worker = TryStartThread([this] { Work(); }); worker.joinable()) {
      worker.detach();
      ++threads_;
      return true;
    }
    // No thread to be had now: the task waits for a running thread, and without any it cannot
    // run at all.
    if (threads_ == 0) {
      tasks_.pop_back();
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

std::size_t BlockingPool::DropQueued() {
  std::deque<Queued> removed;
  {
    MutexLock lock(mutex_);
    removed.swap(tasks_);
  }
  for (Queued& queued : removed) {
    if (queued.dropped) queued.dropped();
  }
  return removed.size();
}

int BlockingPool::threads() const {
  MutexLock lock(mutex_);
  return threads_;
}

std::size_t BlockingPool::queued() const {
  MutexLock lock(mutex_);
  return tasks_.size();
}

void BlockingPool::Work() {
  platform::LowerThreadPriority();
  MutexLock lock(mutex_);
  for (;;) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front().task);
      tasks_.pop_front();
      lock.Unlock();
      try {
        task();
      } catch (const std::exception& fault) {
        // A task breaking its promise must not end the process with its thread.
        Logf("Fault in a blocking task: %v", fault.what());
      } catch (...) {
        Logf("Fault in a blocking task: %v", "unknown exception");
      }
      task = nullptr;  // what the task holds is released outside the lock
      lock.Lock();
      continue;
    }
    if (closing_) break;
    ++idle_;
    const bool woken = wake_.wait_for(
        mutex_, idle_timeout_, [this]() REQUIRES(mutex_) { return !tasks_.empty() || closing_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  if (threads_ == 0) all_gone_.notify_all();
}

}  // namespace velmora
