#include "base/rate_limited_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// A RateLimitedLog on a clock the test moves, writing into a list the test reads; the writer can
// be held, as a write to a stalled disk is.
class RateLimitedLogTest : public ::testing::Test {
 protected:
  std::unique_ptr<RateLimitedLog> MakeLog(std::size_t max_keys = 64) {
    return std::make_unique<RateLimitedLog>(RateLimitedLog::Options{
        .max_keys = max_keys,
        .max_key_bytes = 8,
        .clock = [this] { return now_.load(); },
        .summary =
            [](std::optional<std::string_view> key, std::int64_t count) {
              return std::to_string(count) + " more of " +
                     (key ? "[" + std::string(*key) + "]" : std::string("others"));
            },
        .write =
            [this](const std::string& message, RateLimitedLog::Entry) {
              std::lock_guard hold(held_);
              std::lock_guard lock(mutex_);
              written_.push_back(message);
            },
    });
  }
  std::vector<std::string> TakeWritten() {
    std::lock_guard lock(mutex_);
    return std::exchange(written_, {});
  }
  void Advance(std::chrono::seconds by) { now_ = now_.load() + by; }

  std::atomic<TimePoint> now_{TimePoint(std::chrono::hours(500'000))};
  std::mutex held_;  // locked by a test: every write waits
  std::mutex mutex_;
  std::vector<std::string> written_;
};

TEST_F(RateLimitedLogTest, FirstInFullThenOneCountPerMinuteThenForgotten) {
  auto log = MakeLog();
  for (int i = 0; i < 1000; ++i) log->Note("a", "first of a");
  log->Note("b", "first of b");
  log->Flush();
  EXPECT_EQ(TakeWritten(), (std::vector<std::string>{"first of a", "first of b"}));

  Advance(59s);
  log->Note("a", "unused");
  log->Flush();
  EXPECT_TRUE(TakeWritten().empty()) << "no summary before the minute ends";

  // b had no further event: it is forgotten, and a's minute goes on counting from its summary.
  Advance(1s);
  log->Flush();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"1000 more of [a]"});
  for (int i = 0; i < 5; ++i) log->Note("a", "unused");
  log->Note("b", "b again");
  Advance(30s);
  log->Flush();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"b again"}) << "a's second minute not over";
  Advance(30s);
  log->Flush();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"5 more of [a]"});

  // A quiet minute forgets a, and its next event is written in full again.
  Advance(60s);
  log->Flush();
  log->Note("a", "a again");
  log->Flush();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"a again"});
}

// A client that invents keys cannot grow the table past its bound, nor have each written in full:
// keys past it are counted together, and a long key is followed by its first bytes.
TEST_F(RateLimitedLogTest, KeysPastTheBoundAreCountedTogether) {
  auto log = MakeLog(/*max_keys=*/2);
  log->Note("k1", "k1");
  log->Note("k2", "k2");
  for (int i = 0; i < 300; ++i) log->Note("new" + std::to_string(i), "unused");
  log->Note("longer-key-1", "long key");
  log->Note("longer-key-2", "unused");  // same first 8 bytes as the one before
  log->Flush();
  EXPECT_EQ(TakeWritten(), (std::vector<std::string>{"k1", "k2"}));
  Advance(60s);
  log->Flush();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"302 more of others"});
  Advance(60s);
  log->Flush();  // k1, k2 and the others' window: all quiet, all forgotten
  log->Note("longer-key-1", "long key");
  log->Note("longer-key-2", "unused");
  log->Flush();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"long key"});
  log.reset();
  EXPECT_EQ(TakeWritten(), std::vector<std::string>{"1 more of [longer-k]"});
}

// An event never waits on the writing: with the destination held, events are still noted at once,
// and what was counted until the log is destroyed is written then rather than lost.
TEST_F(RateLimitedLogTest, EventsDoNotWaitForAHeldWriterAndTheLastCountsAreWrittenAtTheEnd) {
  auto log = MakeLog();
  {
    std::lock_guard hold(held_);
    for (int i = 0; i < 10'000; ++i) log->Note(i % 2 == 0 ? "even" : "odd", "first");
  }
  log.reset();
  EXPECT_EQ(TakeWritten(), (std::vector<std::string>{"first", "first", "4999 more of [even]",
                                                     "4999 more of [odd]"}));
}

}  // namespace
}  // namespace velmora
