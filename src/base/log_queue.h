// Lines on their way to a destination that may block: a log file on a hung disk, standard error
// with nobody reading the pipe. Callers hand a line over and return at once; one thread of this
// object's own writes the lines, in the order they were handed over. The queue holds at most
// `max_bytes` of lines: a line that finds it full is dropped and counted, and once there is room
// again one line says how many were dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace velmora {

class LogQueue {
 public:
  struct Line {
    std::string text;
    // What the writer needs besides the text (which kind of entry, say); the queue only carries it.
    unsigned tag = 0;
  };

  struct Options {
    std::size_t max_bytes = 8 << 20;
    // Writes one line; called on the queue's thread, one line at a time. May block.
    std::function<void(const Line& line)> write;
    // The line that says `count` lines were dropped; empty: dropped lines go unmentioned.
    std::function<Line(std::int64_t count)> dropped;
  };

  // Starts no thread: the first line does.
  explicit LogQueue(Options options);
  // Writes what is queued, then ends the thread. Waits for a write that blocks.
  ~LogQueue();

  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Hands `line` over and returns at once. Starts the thread if it is not running; while no thread
  // can be started (the process is out of threads or memory), or there is no memory to queue the
  // line, the caller writes it itself, as if there were no queue. Thread-safe; never throws.
  void Push(Line line) noexcept;

  // Waits until every line handed over before the call (and the count of the lines dropped so far)
  // has been written, or until `deadline`; returns whether it was. Never throws.
  bool FlushUntil(std::chrono::steady_clock::time_point deadline) noexcept;

 private:
  // The memory a queued line is taken to hold: its text and the queue's own share.
  static std::size_t Cost(const Line& line) { return line.text.size() + sizeof(Line); }

  // Queues the line that says how many were dropped, if there are any.
  void QueueDroppedCount() REQUIRES(mutex_);
  bool StartThread() REQUIRES(mutex_);
  void Run();

  const Options options_;
  // Taken alone, and never while a line is written.
  Mutex mutex_;
  std::condition_variable_any wake_;     // a line to write, or the stop
  std::condition_variable_any written_;  // a round of writing ended
  std::vector<Line> lines_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;            // of the lines queued or being written
  std::uint64_t queued_ GUARDED_BY(mutex_) = 0;         // lines ever queued
  std::uint64_t written_count_ GUARDED_BY(mutex_) = 0;  // lines ever written
  std::int64_t dropped_ GUARDED_BY(mutex_) = 0;         // since the last count was queued
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
  // Serialises the lines that callers write themselves while no thread runs.
  Mutex direct_mutex_;
};

}  // namespace velmora
