// Starting a thread allocates its state, and that allocation can fail like any other: ParallelFor
// and the blocking pool must then go on with the threads they have (or say the task was dropped),
// the log's queue and the rate-limited log with none, never let std::bad_alloc leave a started
// thread unjoined or leave the caller, which ends the process. This binary
// replaces the global operator new so that the n-th allocation on the arming thread fails, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/blocking_pool.h"
#include "base/log_queue.h"
#include "base/parallel_for.h"
#include "base/rate_limited_log.h"
#include "support/failing_allocator.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr long kFailingAllocations = 8;  // beyond those, every helper has started

// Whichever allocation fails while the helpers start, every index is still done exactly once.
TEST(ThreadStartOutOfMemory, ParallelForDoesEveryIndexWithTheThreadsItHas) {
  constexpr std::size_t kCount = 40;
  for (long failing = 0; failing < kFailingAllocations; ++failing) {
    SCOPED_TRACE(failing);
    auto calls = std::make_unique<std::atomic<int>[]>(kCount);
    for (std::size_t i = 0; i < kCount; ++i) calls[i] = 0;
    allocations_until_failure = failing;
    ParallelFor(kCount, 4, [&](std::size_t i, unsigned) { ++calls[i]; });
    allocations_until_failure = -1;
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(calls[i], 1) << "index " << i;
  }
}

// Whichever allocation of Post fails, the task either runs or Post says it was dropped; with a
// thread already running, a task that gets no thread of its own waits for that one.
TEST(ThreadStartOutOfMemory, BlockingPoolRunsTheTaskOrSaysItWasDropped) {
  for (bool one_running : {false, true}) {
    for (long failing = 0; failing < kFailingAllocations; ++failing) {
      SCOPED_TRACE(::testing::Message() << (one_running ? "one thread running, " : "no thread, ")
                                        << "allocation " << failing);
      std::mutex mutex;
      std::condition_variable changed;
      bool release = false;
      int ran = 0;
      bool posted = false;
      {
        BlockingPool pool(4, 60s);
        if (one_running) {
          ASSERT_TRUE(pool.Post([&] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return release; });
          }));
        }
        allocations_until_failure = failing;
        posted = pool.Post([&] {
          std::lock_guard lock(mutex);
          ++ran;
        });
        allocations_until_failure = -1;
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
      }  // the pool's destructor waits for every task it kept
      if (one_running) {
        EXPECT_TRUE(posted);
      }
      EXPECT_EQ(ran, posted ? 1 : 0);
    }
  }
}

// Whichever allocation of a line's hand-over fails (the thread's start, the queue's growth), the
// line is still written, by the caller when it cannot be queued, and later lines go to the thread.
TEST(ThreadStartOutOfMemory, LogQueueWritesEveryLine) {
  for (long failing = 0; failing < kFailingAllocations; ++failing) {
    SCOPED_TRACE(failing);
    std::mutex mutex;
    std::vector<std::string> written;
    {
      LogQueue queue(LogQueue::Options{
          .write =
              [&](const LogQueue::Line& line) {
                std::lock_guard lock(mutex);
                written.push_back(line.text);
              },
          .dropped = {},
      });
      allocations_until_failure = failing;
      queue.Push({.text = "first"});
      queue.Push({.text = "second"});
      allocations_until_failure = -1;
      queue.Push({.text = "third"});
      EXPECT_TRUE(queue.FlushUntil(std::chrono::steady_clock::now() + 30s));
    }
    std::lock_guard lock(mutex);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"first", "second", "third"}));
  }
}

// Whichever allocation of an event fails, Note returns; a thread that could not be started is
// started by a later event or the flush, and the later events' messages are written.
TEST(ThreadStartOutOfMemory, RateLimitedLogGoesOnWithoutItsThread) {
  for (long failing = 0; failing < kFailingAllocations; ++failing) {
    SCOPED_TRACE(failing);
    std::mutex mutex;
    std::vector<std::string> written;
    {
      RateLimitedLog log(RateLimitedLog::Options{
          .summary = [](std::optional<std::string_view>,
                        std::int64_t count) { return std::to_string(count) + " more"; },
          .write =
              [&](const std::string& message, RateLimitedLog::Entry) {
                std::lock_guard lock(mutex);
                written.push_back(message);
              },
      });
      allocations_until_failure = failing;
      log.Note("a", "first of a");
      allocations_until_failure = -1;
      log.Note("b", "first of b");
      log.Flush();
    }
    std::lock_guard lock(mutex);
    // The event whose own memory failed may be lost; none is written twice, the next is written.
    EXPECT_EQ(std::count(written.begin(), written.end(), "first of b"), 1);
    EXPECT_LE(std::count(written.begin(), written.end(), "first of a"), 1);
  }
}

}  // namespace
}  // namespace velmora
