#include "base/log_queue.h"

#include <new>
#include <utility>

#include "base/thread_start.h"

namespace velmora {

LogQueue::LogQueue(Options options) : options_(std::move(options)) {}

LogQueue::~LogQueue() {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

bool LogQueue::StartThread() {
  // Without one, the callers write their lines themselves until one can be started.
  thread_ = TryStartThread([this] { Run(); });
  running_ = thread_.joinable();
  return running_;
}

void LogQueue::QueueDroppedCount() {
  if (dropped_ == 0) return;
  if (options_.dropped) {
    lines_.push_back(options_.dropped(dropped_));
    bytes_ += Cost(lines_.back());
    ++queued_;
  }
  dropped_ = 0;
}

void LogQueue::Push(Line line) noexcept {
  try {
    {
      MutexLock lock(mutex_);
      if (running_ || StartThread()) {
        const std::size_t cost = Cost(line);
        if (bytes_ + cost > options_.max_bytes) {
          ++dropped_;
          return;
        }
        QueueDroppedCount();
        lines_.push_back(std::move(line));
        bytes_ += cost;
        ++queued_;
        lock.Unlock();
        wake_.notify_one();
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    // No memory to queue the line: written here, like the lines of a queue without a thread.
  }
  try {
    MutexLock direct(direct_mutex_);
    options_.write(line);
  } catch (...) {
    // No memory for what the write needed: the line is lost.
  }
}

bool LogQueue::FlushUntil(std::chrono::steady_clock::time_point deadline) noexcept {
  try {
    MutexLock lock(mutex_);
    // Without a thread every line was written by its caller.
    if (!running_) return true;
    // Lines dropped so far are counted by one more line, queued once there is room.
    const std::uint64_t ticket = queued_ + (dropped_ > 0 && options_.dropped ? 1 : 0);
    return written_.wait_until(mutex_, deadline,
                               [&]() REQUIRES(mutex_) { return written_count_ >= ticket; });
  } catch (...) {
    return false;
  }
}

void LogQueue::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    wake_.wait(mutex_, [&]() REQUIRES(mutex_) { return stopping_ || !lines_.empty(); });
    if (lines_.empty()) return;  // stopping, and everything is written
    std::vector<Line> batch;
    batch.swap(lines_);
    lock.Unlock();
    std::size_t cost = 0;
    for (const Line& line : batch) {
      cost += Cost(line);
      try {
        options_.write(line);
      } catch (...) {
        // No memory for what the write needed: the line is lost, and the thread goes on.
      }
    }
    const std::size_t count = batch.size();
    batch.clear();
    lock.Lock();
    bytes_ -= cost;
    written_count_ += count;
    try {
      QueueDroppedCount();  // there is room now
    } catch (...) {
      // No memory for the count's line: the next round tries again.
    }
    written_.notify_all();
  }
}

}  // namespace velmora
