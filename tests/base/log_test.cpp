#include "base/log.h"
#include "base/time.h"
#include "support/scoped_tz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// "yyyy/mm/dd hh:mm:ss " before every message.
constexpr std::size_t kStampLength = 20;

class CollectingWriter : public LogWriter {
 public:
  explicit CollectingWriter(std::vector<std::string>* lines) : lines_(lines) {}
  Result<std::size_t> Write(std::string_view line) override {
    lines_->emplace_back(line);
    return line.size();
  }

 private:
  std::vector<std::string>* lines_;
};

TEST(LogLine, LayoutAndLineEnd) {
  testing::ScopedTz tz("UTC0");
  const long long t = 1705329005;  // 2024-01-15 14:30:05 UTC
  struct Case {
    const char* name;
    std::string message;
    std::string line;
  } cases[] = {
      {"plain", "hello", "2024/01/15 14:30:05 hello\n"},
      {"ends with line feed", "hello\n", "2024/01/15 14:30:05 hello\n"},
      {"empty", "", "2024/01/15 14:30:05 \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogLine(t, c.message), c.line) << c.name;
}

TEST(LogLine, LocalZoneApplies) {
  testing::ScopedTz tz("XYZ-5");                                         // five hours ahead of UTC
  EXPECT_EQ(FormatLogLine(1705309200, "m"), "2024/01/15 14:00:00 m\n");  // 09:00:00 UTC
}

TEST(LogLine, EarlyYearsArePadded) {
  testing::ScopedTz tz("UTC0");
  EXPECT_EQ(FormatLogLine(DaysFromCivil(5, 12, 31) * 86400, "m").substr(0, 10), "0005/12/31");
}

TEST(LogFormat, DirectivesTakeArgumentsInOrder) {
  EXPECT_EQ(FormatLogMessage("Can not move file %v: %v", "a.xml", Error{"rename failed"}),
            "Can not move file a.xml: rename failed");
  EXPECT_EQ(FormatLogMessage("100% %v", std::string("x")), "100% x");
  EXPECT_EQ(FormatLogMessage("%v and %v", "one"), "one and %!v(MISSING)");
}

TEST(Log, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  std::vector<std::string> lines;
  auto previous = SetLogDestination(std::make_unique<CollectingWriter>(&lines));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        Logf("writer %v line %v", std::to_string(t), std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  SetLogDestination(std::move(previous));

  // Every line written once, whole, after its own time stamp: none lost, doubled, cut or mixed.
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), kStampLength) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, kStampLength), stamp)) << line;
    messages.push_back(line.substr(kStampLength));
  }
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      expected.push_back("writer " + std::to_string(t) + " line " + std::to_string(i) + "\n");
    }
  }
  std::sort(messages.begin(), messages.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
}

// A destination that blocks (a hung disk, a FIFO nobody reads) holds up the log's writer thread
// only: the callers go on, FlushLog gives up at its limit, and once the destination goes on, every
// line arrives in the order it was handed over.
TEST(Log, ABlockedDestinationHoldsUpNoCaller) {
  struct GatedWriter : LogWriter {
    std::mutex* gate;
    std::vector<std::string>* lines;
    Result<std::size_t> Write(std::string_view line) override {
      std::lock_guard lock(*gate);
      lines->emplace_back(line);
      return line.size();
    }
  };
  std::mutex gate;
  std::vector<std::string> lines;
  auto writer = std::make_unique<GatedWriter>();
  writer->gate = &gate;
  writer->lines = &lines;
  auto previous = SetLogDestination(std::move(writer));

  Logf("free");
  EXPECT_TRUE(FlushLog(std::chrono::seconds(30)));
  gate.lock();  // the destination is stuck from now on
  std::thread caller([] {
    for (int i = 0; i < 100; ++i) Logf("stuck %v", std::to_string(i));
  });
  caller.join();  // returns although no line can be written
  EXPECT_FALSE(FlushLog(std::chrono::milliseconds(100)));
  gate.unlock();
  EXPECT_TRUE(FlushLog(std::chrono::seconds(30)));
  SetLogDestination(std::move(previous));

  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0].substr(kStampLength), "free\n");
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(lines[i + 1].substr(kStampLength), "stuck " + std::to_string(i) + "\n");
  }
}

}  // namespace
}  // namespace velmora
