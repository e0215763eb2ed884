#include "base/shared_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A job whose runs are numbered and wait, each, until the test lets them end.
class HeldRuns {
 public:
  int Run() {
    std::unique_lock lock(mutex_);
    const int number = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= number; });
    if (number == fail_run_) throw std::runtime_error("run failed");
    return number;
  }
  bool AwaitStarted(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return started_ >= count; });
  }
  void Release(int runs) {
    std::lock_guard lock(mutex_);
    released_ += runs;
    changed_.notify_all();
  }
  void FailRun(int number) {
    std::lock_guard lock(mutex_);
    fail_run_ = number;
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int released_ = 0;
  int fail_run_ = 0;
};

// What each caller was given: the run's number and the thread that delivered it.
struct Delivered {
  std::mutex mutex;
  std::vector<int> runs;
  std::vector<std::thread::id> threads;
  auto To(std::size_t slot) {
    {
      std::lock_guard lock(mutex);
      if (runs.size() <= slot) {
        runs.resize(slot + 1, 0);
        threads.resize(slot + 1);
      }
    }
    return [this, slot](const int& run) {
      std::lock_guard lock(mutex);
      runs[slot] = run;
      threads[slot] = std::this_thread::get_id();
    };
  }
};

TEST(SharedRun, CallersArrivingDuringARunShareTheNextOneWithoutWaiting) {
  HeldRuns held;
  SharedRun<int> shared([&] { return held.Run(); });
  Delivered delivered;
  std::thread first([&] { shared.Join(delivered.To(0)); });
  ASSERT_TRUE(held.AwaitStarted(1));

  // These return at once: their runs are taken by the thread of the run under way.
  for (std::size_t slot = 1; slot <= 3; ++slot) shared.Join(delivered.To(slot));
  EXPECT_EQ(held.started(), 1);
  held.Release(1);
  ASSERT_TRUE(held.AwaitStarted(2));
  // Arrived after the second run began: not given its result, but a third run's.
  shared.Join(delivered.To(4));
  held.Release(2);
  const std::thread::id runner = first.get_id();
  first.join();

  EXPECT_EQ(held.started(), 3);
  EXPECT_EQ(delivered.runs, (std::vector<int>{1, 2, 2, 2, 3}));
  for (const std::thread::id& thread : delivered.threads) EXPECT_EQ(thread, runner);

  // Nothing under way: the caller runs on its own thread.
  held.Release(1);
  shared.Join(delivered.To(5));
  EXPECT_EQ(delivered.runs[5], 4);
  EXPECT_EQ(delivered.threads[5], std::this_thread::get_id());
}

TEST(SharedRun, FailedRunDropsItsCallersAndTheWaitingOnesAndLeavesNoneStuck) {
  HeldRuns held;
  held.FailRun(1);
  SharedRun<int> shared([&] { return held.Run(); });
  Delivered delivered;
  auto first_alive = std::make_shared<int>(0);
  auto waiting_alive = std::make_shared<int>(0);
  bool first_threw = false;
  std::thread first([&, deliver = delivered.To(0), alive = first_alive]() mutable {
    try {
      shared.Join([deliver, alive = std::move(alive)](const int& run) { deliver(run); });
    } catch (const std::runtime_error&) {
      first_threw = true;
    }
  });
  ASSERT_TRUE(held.AwaitStarted(1));
  shared.Join([deliver = delivered.To(1), alive = waiting_alive](const int& run) { deliver(run); });
  std::weak_ptr<int> first_deliver = first_alive, waiting_deliver = waiting_alive;
  first_alive.reset();
  waiting_alive.reset();
  held.Release(1);
  first.join();

  EXPECT_TRUE(first_threw);
  EXPECT_EQ(delivered.runs, (std::vector<int>{0, 0}));  // neither was called...
  EXPECT_TRUE(first_deliver.expired());                 // ...and both were let go
  EXPECT_TRUE(waiting_deliver.expired());
  // The next caller finds no run under way and runs one itself.
  held.Release(1);
  shared.Join(delivered.To(2));
  EXPECT_EQ(delivered.runs[2], 2);
}

}  // namespace
}  // namespace velmora
