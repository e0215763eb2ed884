// Log lines about an event that a client can repeat thousands of times a second (a page's refused
// writes, a log file that no longer takes lines). The first event of a key is written in full;
// further ones are counted, and when the minute that began with the first ends, one summary line
// gives their number; the next minute is counted the same way. A key whose minute ends with no
// further event is forgotten, so its next event is written in full again. Nothing is written on
// the caller's thread: lines go to a thread of this object's own, started by the first event, so
// an event never waits on the writing, and a destination that blocks holds up only that thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace velmora {

class RateLimitedLog {
 public:
  enum class Entry { kFirst, kSummary };

  struct Options {
    std::chrono::seconds window = std::chrono::minutes(1);
    // Keys followed one by one. Events of further keys are not written in full: they are counted
    // together and summarised once a minute (with no key), until followed keys are forgotten.
    std::size_t max_keys = 64;
    // A key is cut to this many bytes (and shown so in its summary), so that a client's long texts
    // cannot fill the memory.
    std::size_t max_key_bytes = 256;
    Clock clock = SystemNow;
    // The message for `count` further events of `key` (nullopt: of the keys past max_keys).
    std::function<std::string(std::optional<std::string_view> key, std::int64_t count)> summary;
    // Where the messages go: an event's first message, or a summary. Called on this object's
    // thread, one message at a time (by Flush and the destructor when no thread could be started).
    std::function<void(const std::string& message, Entry entry)> write;
  };

  explicit RateLimitedLog(Options options);
  // Writes the counts that no summary has given yet, then waits for the thread to write them.
  ~RateLimitedLog();

  RateLimitedLog(const RateLimitedLog&) = delete;
  RateLimitedLog& operator=(const RateLimitedLog&) = delete;

  // Records one event of `key`; `message` is written when it is the key's first. Returns at once.
  // Thread-safe; never throws (an event without memory to note it is lost).
  void Note(std::string_view key, std::string message) noexcept;

  // Gives the counts that no summary has given yet their summaries now, though their minute has
  // not ended: for the end of the process, so that they are written rather than lost.
  void SummariseOpenCounts() noexcept;

  // Waits until every message noted so far and every summary due by the clock's present time has
  // been written, or until `deadline`; returns whether they were.
  bool FlushUntil(std::chrono::steady_clock::time_point deadline) noexcept;
  void Flush() { (void)FlushUntil(std::chrono::steady_clock::now() + std::chrono::hours(24)); }

 private:
  struct Count {
    std::chrono::system_clock::time_point window_end;
    std::int64_t events = 0;  // since the first event or the last summary
  };

  // Starts the thread unless it runs; false when none can be started (out of threads or memory):
  // the messages then wait until a later event starts one, or until Flush or the destructor.
  bool StartThread() REQUIRES(mutex_);
  // Writes the pending messages on the calling thread, with the mutex let go meanwhile.
  void WritePendingHere() REQUIRES(mutex_);
  void Run();
  // Queues the summaries of the windows that ended by `now`.
  void TakeDueSummaries(std::chrono::system_clock::time_point now) REQUIRES(mutex_);
  void TakeSummary(std::optional<std::string_view> key, Count& count,
                   std::chrono::system_clock::time_point now) REQUIRES(mutex_);

  const Options options_;
  // Taken alone: the messages are written with it released.
  Mutex mutex_;
  std::condition_variable_any wake_;     // something to write, a flush or the stop
  std::condition_variable_any written_;  // a round of writing ended
  std::map<std::string, Count, std::less<>> counts_ GUARDED_BY(mutex_);
  // The keys past max_keys; a window_end of zero: no window under way.
  Count past_bound_ GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, Entry>> pending_ GUARDED_BY(mutex_);
  std::uint64_t flushes_requested_ GUARDED_BY(mutex_) = 0;
  std::uint64_t flushes_done_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace velmora
