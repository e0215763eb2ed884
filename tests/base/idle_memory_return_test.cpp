// IdleMemoryReturn gives back once the notes stop, once per round of notes, and never without a
// note; it stops at once, whatever its quiet period.
#include "base/idle_memory_return.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

class GiveBacks {
 public:
  void Count() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits until there were `count` give-backs; false after 30 s.
  bool Await(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(IdleMemoryReturn, GivesBackOnceForEachRoundOfNotes) {
  GiveBacks give_backs;
  IdleMemoryReturn idle(10ms, [&] { give_backs.Count(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(give_backs.count(), 0) << "given back though no work ended";

  for (int i = 0; i < 100; ++i) idle.Note();
  ASSERT_TRUE(give_backs.Await(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(give_backs.count(), 1) << "a round of notes gives back once";

  idle.Note();
  ASSERT_TRUE(give_backs.Await(2)) << "a note after a give-back starts another round";
}

TEST(IdleMemoryReturn, StopsWithoutWaitingForTheQuiet) {
  GiveBacks give_backs;
  {
    IdleMemoryReturn idle(std::chrono::hours(1), [&] { give_backs.Count(); });
    idle.Note();
  }  // a destructor that waited for the quiet would hang here
  EXPECT_EQ(give_backs.count(), 0);
}

}  // namespace
}  // namespace velmora
