// Gives freed memory back to the system once the service has been idle for a moment. The allocator
// keeps what records and requests free, so that the next document finds its pages ready
// (see platform::RetainFreedMemory); after a burst of large uploads that would stay behind for
// good. Work that frees memory calls Note() when it ends; once `quiet` has passed without a note,
// a thread of its own, below normal priority, calls `give_back` (platform::ReturnFreedMemory),
// once, until the next note. Requests that follow each other closely keep what they use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace velmora {

class IdleMemoryReturn {
 public:
  // Starts its thread; if the system gives none, nothing is ever given back (and Note costs as
  // little as ever).
  explicit IdleMemoryReturn(std::chrono::milliseconds quiet,
                            std::function<void()> give_back = DefaultGiveBack());
  // Ends the thread without giving back what a note still awaits.
  ~IdleMemoryReturn();
  IdleMemoryReturn(const IdleMemoryReturn&) = delete;
  IdleMemoryReturn& operator=(const IdleMemoryReturn&) = delete;

  // Some work ended and may have freed memory. Cheap enough for every request: one atomic
  // increment, and a wake-up only for the first note after a give-back.
  void Note();

 private:
  static std::function<void()> DefaultGiveBack();
  void Run();

  const std::chrono::milliseconds quiet_;
  const std::function<void()> give_back_;
  std::atomic<std::uint64_t> notes_{0};
  std::atomic<bool> pending_{false};  // a note came since the last give-back
  Mutex mutex_;  // taken alone, for moments; released while memory is given back
  std::condition_variable_any wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace velmora
