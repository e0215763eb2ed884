#include "base/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Tasks that count themselves in and wait until released.
struct HeldTasks {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int finished = 0;
  bool released = false;

  auto Task() {
    return [this] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
      ++finished;
      changed.notify_all();
    };
  }
  bool Await(int HeldTasks::*counter, int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return this->*counter >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(BlockingPool, GrowsForBlockedTasksUpToItsBoundThenQueues) {
  HeldTasks tasks;
  BlockingPool pool(3, 30s);
  EXPECT_EQ(pool.threads(), 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Post(tasks.Task()));
  ASSERT_TRUE(tasks.Await(&HeldTasks::running, 3));
  std::this_thread::sleep_for(50ms);  // a fourth thread, if one were started, would run by now
  {
    std::lock_guard lock(tasks.mutex);
    EXPECT_EQ(tasks.running, 3);
  }
  EXPECT_EQ(pool.threads(), 3);
  tasks.Release();
  EXPECT_TRUE(tasks.Await(&HeldTasks::finished, 5));
}

TEST(BlockingPool, IdleThreadsRetire) {
  HeldTasks tasks;
  tasks.Release();
  BlockingPool pool(4, 20ms);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Post(tasks.Task()));
  ASSERT_TRUE(tasks.Await(&HeldTasks::finished, 4));
  for (int i = 0; i < 3000 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0);
  ASSERT_TRUE(pool.Post(tasks.Task()));  // and a later task starts a thread again
  EXPECT_TRUE(tasks.Await(&HeldTasks::finished, 5));
}

// A stop drops what waits for a thread: those tasks never run, each one's `dropped` runs instead,
// at once; the tasks running go on, and a task posted later runs.
TEST(BlockingPool, DropQueuedRemovesOnlyTasksNotStarted) {
  HeldTasks tasks;
  BlockingPool pool(2, 30s);
  std::atomic<int> dropped = 0;
  std::atomic<int> queued_ran = 0;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Post(tasks.Task(), [&dropped] { ++dropped; }));
  ASSERT_TRUE(tasks.Await(&HeldTasks::running, 2));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Post([&queued_ran] { ++queued_ran; }, [&dropped] { ++dropped; }));
  }
  EXPECT_EQ(pool.DropQueued(), 3u);
  EXPECT_EQ(dropped, 3);
  ASSERT_TRUE(pool.Post(tasks.Task()));
  tasks.Release();
  EXPECT_TRUE(tasks.Await(&HeldTasks::finished, 3));
  EXPECT_EQ(queued_ran, 0);
  EXPECT_EQ(dropped, 3);
}

TEST(BlockingPool, DestructorRunsEveryQueuedTask) {
  std::atomic<int> done = 0;
  {
    BlockingPool pool(1, 30s);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(pool.Post([&done] {
        std::this_thread::sleep_for(1ms);
        ++done;
      }));
    }
  }
  EXPECT_EQ(done, 20);
}

}  // namespace
}  // namespace velmora
