#include "base/idle_memory_return.h"

#include <utility>

#include "base/platform.h"
#include "base/thread_start.h"

namespace velmora {

std::function<void()> IdleMemoryReturn::DefaultGiveBack() {
  return platform::ReturnFreedMemory;
}

IdleMemoryReturn::IdleMemoryReturn(std::chrono::milliseconds quiet, std::function<void()> give_back)
    : quiet_(quiet), give_back_(std::move(give_back)) {
  // Without a thread the memory stays with the allocator, as it would without this.
  thread_ = TryStartThread([this] { Run(); });
}

IdleMemoryReturn::~IdleMemoryReturn() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IdleMemoryReturn::Note() {
  notes_.fetch_add(1, std::memory_order_relaxed);
  if (pending_.load(std::memory_order_relaxed) || pending_.exchange(true)) return;
  // Taking the lock orders this with the thread's look at `pending_` before it waits.
  { MutexLock lock(mutex_); }
  wake_.notify_one();
}

void IdleMemoryReturn::Run() {
  platform::LowerThreadPriority();
  MutexLock lock(mutex_);
  for (;;) {
    wake_.wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || pending_.load(); });
    // Waits for a whole quiet period without a note.
    for (std::uint64_t seen = notes_.load();;) {
      if (wake_.wait_for(mutex_, quiet_, [this]() REQUIRES(mutex_) { return stopping_; })) return;
      const std::uint64_t now = notes_.load();
      if (now == seen) break;
      seen = now;
    }
    // A note from here on starts the next round; one that came just before is covered by this
    // give-back, which follows it.
    pending_.store(false);
    lock.Unlock();
    give_back_();
    lock.Lock();
  }
}

}  // namespace velmora
