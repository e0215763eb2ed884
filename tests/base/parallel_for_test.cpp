// ParallelFor: every index exactly once, each worker number one thread's, no thread for work that
// cannot be split, real concurrency when there is, and an exception from the work reaching the
// caller.
#include "base/parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/platform.h"

namespace velmora {
namespace {

TEST(ParallelFor, EveryIndexExactlyOnce) {
  struct Case {
    const char* name;
    std::size_t count;
    unsigned threads;
  } cases[] = {
      {"nothing to do", 0, 4},
      {"one piece", 1, 4},
      {"one thread", 50, 1},
      {"no thread given", 5, 0},
      {"more threads than pieces", 3, 16},
      {"many pieces", 1000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_unique<std::atomic<int>[]>(c.count);
    for (std::size_t i = 0; i < c.count; ++i) calls[i] = 0;
    // Each worker number is one thread's own: a slot per worker is never shared.
    std::mutex mutex;
    std::map<unsigned, std::set<std::thread::id>> threads_of_worker;
    ParallelFor(c.count, c.threads, [&](std::size_t i, unsigned worker) {
      ASSERT_LT(i, c.count);
      ++calls[i];
      std::lock_guard lock(mutex);
      threads_of_worker[worker].insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i], 1) << "index " << i;
    for (const auto& [worker, threads] : threads_of_worker) {
      EXPECT_LT(worker, std::max(c.threads, 1u));
      EXPECT_EQ(threads.size(), 1u) << "worker " << worker;
    }
  }
}

// A listing with nothing or one file to parse must not pay for starting a thread.
TEST(ParallelFor, WorkThatCannotBeSplitStaysOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  for (auto [count, threads] : {std::pair<std::size_t, unsigned>{1, 8}, {20, 1}}) {
    ParallelFor(count, threads, [&](std::size_t, unsigned worker) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(worker, 0u);
    });
  }
}

// Two pieces that each wait for the other can only finish when they run at the same time.
TEST(ParallelFor, PiecesRunConcurrently) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool met = true;
  ParallelFor(2, 2, [&](std::size_t, unsigned) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; })) {
      met = false;
    }
  });
  EXPECT_TRUE(met);
}

// The helper threads run below normal priority, whatever the caller's, so that parsing on every
// core leaves the threads serving sockets ahead (Windows starts every thread at normal priority).
// Each piece waits for the other, so both threads take one. Under `nice` the caller is lowered
// already, and a helper's being lowered would show nothing.
TEST(ParallelFor, HelperThreadsRunBelowNormalPriority) {
  if (platform::ThreadPriorityIsLowered()) {
    GTEST_SKIP() << "needs a caller at normal priority; this one runs lowered (under nice?)";
  }
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int helpers = 0;
  int helpers_lowered = 0;
  ParallelFor(2, 2, [&](std::size_t, unsigned) {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != caller) {
      ++helpers;
      if (platform::ThreadPriorityIsLowered()) ++helpers_lowered;
    }
    ++arrived;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
  });
  EXPECT_EQ(helpers, 1);
  EXPECT_EQ(helpers_lowered, helpers);
  EXPECT_FALSE(platform::ThreadPriorityIsLowered()) << "the caller keeps its priority";
}

TEST(ParallelFor, ExceptionFromAPieceReachesTheCaller) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> finished{0};
    EXPECT_THROW(ParallelFor(100, threads,
                             [&](std::size_t i, unsigned) {
                               if (i == 10) throw std::runtime_error("piece failed");
                               ++finished;
                             }),
                 std::runtime_error);
    // Alone, the caller stops at the failing piece; with helpers, the pieces already handed out
    // may still finish.
    if (threads == 1) {
      EXPECT_EQ(finished.load(), 10);
    }
  }
}

}  // namespace
}  // namespace velmora
