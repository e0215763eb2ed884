#include "base/rotating_writer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log_file.h"
#include "base/real_file_system.h"
#include "support/scoped_tz.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::March;
using std::chrono::sys_days;
using testing::ReadFile;
using testing::WriteFile;

// A clock that stands still until the test moves it; safe to read from the pruning thread.
class FakeClock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point now)
      : nanos_(std::make_shared<std::atomic<std::int64_t>>(now.time_since_epoch().count())) {}
  void Advance(std::chrono::nanoseconds step) { *nanos_ += step.count(); }
  Clock AsClock() const {
    return [nanos = nanos_] {
      return std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanos->load()));
    };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> nanos_;
};

// A log line of exactly `length` bytes.
std::string Line(std::size_t length, char fill = 'a') {
  std::string line(length - 1, fill);
  line += '\n';
  return line;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Sizes of the backups of velmora.log in `folder`, smallest first.
std::multiset<std::uintmax_t> BackupSizes(const fs::path& folder) {
  std::multiset<std::uintmax_t> sizes;
  for (const std::string& name : Entries(folder)) {
    if (name.starts_with("velmora-")) sizes.insert(fs::file_size(folder / name));
  }
  return sizes;
}

const std::chrono::system_clock::time_point kStart = sys_days{2025y / March / 10} + 12h;

class RotatingWriterTest : public ::testing::Test {
 protected:
  RotatingWriter::Options OptionsWithLimit(std::int64_t limit) {
    RotatingWriter::Options options = LogFileOptions();
    options.folder = logs_.string();
    options.size_limit = limit;
    options.clock = clock_.AsClock();
    return options;
  }

  testing::TempDir temp_;
  fs::path logs_ = temp_.path() / "logs";
  fs::path log_file_ = logs_ / "velmora.log";
  FakeClock clock_{kStart};
};

TEST_F(RotatingWriterTest, SizeLimitAtOpeningAndWhileRunning) {
  constexpr std::int64_t kLimit = 100;
  struct Case {
    const char* name;
    std::optional<std::size_t> existing;  // bytes of a log file left by an earlier run
    std::vector<std::size_t> lines;
    std::vector<bool> accepted;
    std::optional<std::uintmax_t> final_size;  // none: no log file at the end
    std::multiset<std::uintmax_t> backups;
  } cases[] = {
      {"a line of exactly the limit is accepted", {}, {100}, {true}, 100, {}},
      {"a line over the limit opens no file", {}, {101}, {false}, {}, {}},
      {"a line over the limit leaves the count unchanged",
       {},
       {10, 101, 90},
       {true, false, true},
       100,
       {}},
      {"a line over the limit leaves an old file alone", 95, {101}, {false}, 95, {}},
      {"running file is filled to the limit, then rotated",
       {},
       {60, 40, 1},
       {true, true, true},
       1,
       {100}},
      {"at opening, reaching the limit rotates", 90, {10}, {true}, 10, {90}},
      {"at opening, staying below the limit appends", 89, {10}, {true}, 99, {}},
      {"the size found at opening counts toward the limit", 50, {40, 11}, {true, true}, 11, {90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_);
    if (c.existing) {
      fs::create_directories(logs_);
      WriteFile(log_file_, std::string(*c.existing, 'x'));
    }
    RotatingWriter writer(RealFileSystem(), OptionsWithLimit(kLimit));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      clock_.Advance(1s);
      auto written = writer.Write(Line(c.lines[i]));
      EXPECT_EQ(written.has_value(), c.accepted[i]) << "line " << i;
      if (written) {
        EXPECT_EQ(*written, c.lines[i]);
      }
    }
    writer.WaitForPruningForTesting();
    if (c.final_size) {
      EXPECT_EQ(fs::file_size(log_file_), *c.final_size);
    } else {
      EXPECT_FALSE(fs::exists(logs_));
    }
    EXPECT_EQ(BackupSizes(logs_), c.backups);
  }
}

TEST_F(RotatingWriterTest, AppendsAcrossRestarts) {
  {
    RotatingWriter first(RealFileSystem(), OptionsWithLimit(1000));
    ASSERT_TRUE(first.Write("first\n"));
  }
  RotatingWriter second(RealFileSystem(), OptionsWithLimit(1000));
  ASSERT_TRUE(second.Write("second\n"));
  second.WaitForPruningForTesting();
  EXPECT_EQ(ReadFile(log_file_), "first\nsecond\n");
  EXPECT_EQ(Entries(logs_), std::set<std::string>{"velmora.log"});
}

TEST_F(RotatingWriterTest, TouchesNothingBeforeTheFirstLine) {
  fs::create_directories(logs_);
  WriteFile(log_file_, "old\n");
  const std::set<std::string> before = {
      "velmora.log",
      "velmora-2025-03-10T11-00-00.000.log",
      "velmora-2025-03-10T10-00-00.000.log",
      "velmora-2025-03-10T09-00-00.000.log",
      "velmora-2025-03-01T00-00-00.000.log",
  };
  for (const std::string& name : before) {
    if (name != "velmora.log") WriteFile(logs_ / name, "backup\n");
  }

  RotatingWriter writer(RealFileSystem(), OptionsWithLimit(1000));
  writer.WaitForPruningForTesting();
  EXPECT_EQ(Entries(logs_), before);
  EXPECT_EQ(ReadFile(log_file_), "old\n");

  ASSERT_TRUE(writer.Write("new\n"));
  writer.WaitForPruningForTesting();
  std::set<std::string> after = before;
  after.erase("velmora-2025-03-01T00-00-00.000.log");
  EXPECT_EQ(Entries(logs_), after);
  EXPECT_EQ(ReadFile(log_file_), "old\nnew\n");
}

TEST_F(RotatingWriterTest, BackupNamesCarryUtcTime) {
  // Two hours ahead of UTC: the local reading of the rotation would be 8 March, 01:30.
  testing::ScopedTz zone("XYZ-2");

  struct Case {
    const char* name;
    const char* file_name;
    const char* backup;
  } cases[] = {
      {"usual name", "velmora.log", "velmora-2025-03-07T23-30-00.042.log"},
      {"split at the last full stop", "service.v2.txt", "service.v2-2025-03-07T23-30-00.042.txt"},
      {"no extension", "service", "service-2025-03-07T23-30-00.042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    WriteFile(logs_ / c.file_name, std::string(95, 'x'));
    // The fraction of the second is cut, never rounded up.
    FakeClock clock(sys_days{2025y / March / 7} + 23h + 30min + 42'999'999ns);
    RotatingWriter::Options options = OptionsWithLimit(100);
    options.file_name = c.file_name;
    options.clock = clock.AsClock();
    RotatingWriter writer(RealFileSystem(), options);
    ASSERT_TRUE(writer.Write(Line(10)));
    writer.WaitForPruningForTesting();
    EXPECT_EQ(Entries(logs_), (std::set<std::string>{c.file_name, c.backup}));
    EXPECT_EQ(ReadFile(logs_ / c.backup), std::string(95, 'x'));
  }
}

TEST_F(RotatingWriterTest, FailureLosesOnlyTheLineAndTheNextLineStartsOver) {
  const std::string old_content(95, 'x');
  const fs::path taken_backup = logs_ / "velmora-2025-03-10T12-00-00.000.log";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> repair;
    std::optional<std::string> old_file;  // a file that must survive the failure unchanged
  } cases[] = {
      {"backup name held by a folder: the old file is neither set aside nor cut",
       [&] {
         fs::create_directories(taken_backup / "inner");
         WriteFile(log_file_, old_content);
       },
       [&] { fs::remove_all(taken_backup); }, old_content},
      {"a file stands where the log folder belongs",
       [&] { WriteFile(logs_, "not a folder"); },
       [&] { fs::remove(logs_); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_);
    c.arrange();
    RotatingWriter writer(RealFileSystem(), OptionsWithLimit(100));
    EXPECT_FALSE(writer.Write(Line(10, 'l')));
    if (c.old_file) {
      EXPECT_EQ(ReadFile(log_file_), *c.old_file);
    }

    c.repair();
    ASSERT_TRUE(writer.Write(Line(20, 'n')));
    writer.WaitForPruningForTesting();
    EXPECT_EQ(ReadFile(log_file_), Line(20, 'n'));
    if (c.old_file) {
      EXPECT_EQ(ReadFile(taken_backup), *c.old_file);
    }
  }
}

TEST_F(RotatingWriterTest, FileThatCannotBeAppendedToIsSetAside) {
  // A folder at the log file's place cannot be opened for appending, even by root.
  fs::create_directories(log_file_);
  RotatingWriter writer(RealFileSystem(), OptionsWithLimit(1 << 20));
  ASSERT_TRUE(writer.Write("line\n"));
  writer.WaitForPruningForTesting();
  EXPECT_EQ(ReadFile(log_file_), "line\n");
  EXPECT_TRUE(fs::is_directory(logs_ / "velmora-2025-03-10T12-00-00.000.log"));
}

TEST_F(RotatingWriterTest, PruningKeepsThreeNewestAndNothingOlderThanAWeek) {
  // The pass runs at kStart, 2025-03-10 12:00:00.000 UTC.
  const std::string h1 = "velmora-2025-03-10T11-00-00.000.log";
  const std::string h2 = "velmora-2025-03-10T10-00-00.000.log";
  const std::string h3 = "velmora-2025-03-10T09-00-00.000.log";
  const std::string day = "velmora-2025-03-09T12-00-00.000.log";
  const std::string week = "velmora-2025-03-03T12-00-00.000.log";
  struct Case {
    const char* name;
    std::set<std::string> files;
    std::set<std::string> folders;
    std::set<std::string> remain;  // besides velmora.log
  } cases[] = {
      {"four backups: the oldest goes though only a day old", {h1, h2, h3, day}, {}, {h1, h2, h3}},
      {"a second over seven days goes, even alone",
       {"velmora-2025-03-03T11-59-59.000.log"},
       {},
       {}},
      {"a millisecond over seven days goes", {"velmora-2025-03-03T11-59-59.999.log"}, {}, {}},
      {"exactly seven days stays", {week}, {}, {week}},
      {"29 February of a leap year is a date", {"velmora-2024-02-29T00-00-00.000.log"}, {}, {}},
      {"other names are never removed",
       {h1, h2, h3, "velmora.log.old", "velmora-copy.log", "velmora-2020-13-01T00-00-00.000.log",
        "velmora-2023-02-29T00-00-00.000.log", "velmora-2020-01-01T24-00-00.000.log",
        "velmora-2020-01-01T00-00-00.log", "velmora-2020-01-01T00-00-00.000.txt",
        "other-2020-01-01T00-00-00.000.log", "velmora-2020-01-01T00-00-00.000.log.old"},
       {},
       {h1, h2, h3, "velmora.log.old", "velmora-copy.log", "velmora-2020-13-01T00-00-00.000.log",
        "velmora-2023-02-29T00-00-00.000.log", "velmora-2020-01-01T24-00-00.000.log",
        "velmora-2020-01-01T00-00-00.log", "velmora-2020-01-01T00-00-00.000.txt",
        "other-2020-01-01T00-00-00.000.log", "velmora-2020-01-01T00-00-00.000.log.old"}},
      {"a .gz twin counts once", {h1, h2, h3, h3 + ".gz"}, {}, {h1, h2, h3, h3 + ".gz"}},
      {"a .gz twin past the three newest goes with its plain name",
       {h1, h2, h3, day, day + ".gz"},
       {},
       {h1, h2, h3}},
      {"a lone .gz is a backup", {h1, h2, h3, day + ".gz"}, {}, {h1, h2, h3}},
      {"an old .gz goes", {"velmora-2025-03-01T00-00-00.000.log.gz"}, {}, {}},
      {"folders named like backups are neither counted nor removed",
       {h2, h3, day},
       {h1, "velmora-2020-01-01T00-00-00.000.log"},
       {h1, h2, h3, day, "velmora-2020-01-01T00-00-00.000.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    for (const std::string& name : c.files) WriteFile(logs_ / name, "backup\n");
    for (const std::string& name : c.folders) fs::create_directory(logs_ / name);

    RotatingWriter writer(RealFileSystem(), OptionsWithLimit(1000));
    ASSERT_TRUE(writer.Write("line\n"));
    writer.WaitForPruningForTesting();

    std::set<std::string> remain = c.remain;
    remain.insert("velmora.log");
    EXPECT_EQ(Entries(logs_), remain);
  }
}

TEST_F(RotatingWriterTest, EveryRotationIsFollowedByAPass) {
  RotatingWriter writer(RealFileSystem(), OptionsWithLimit(10));
  for (int i = 0; i < 20; ++i) {
    clock_.Advance(1s);
    ASSERT_TRUE(writer.Write(Line(10))) << i;
  }
  writer.WaitForPruningForTesting();
  // Rotations happened at the 2nd to the 20th line; the last pass saw all of their backups.
  EXPECT_EQ(Entries(logs_), (std::set<std::string>{
                                "velmora.log",
                                "velmora-2025-03-10T12-00-18.000.log",
                                "velmora-2025-03-10T12-00-19.000.log",
                                "velmora-2025-03-10T12-00-20.000.log",
                            }));
}

}  // namespace
}  // namespace velmora
