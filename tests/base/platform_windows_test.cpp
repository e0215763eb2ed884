// The Windows side of the platform layer: wide-string paths, FILETIME conversion, replacing
// renames, sharing modes, device names and the C runtime's local zone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000;

// Sets TZ for the C runtime and restores the previous value. When there was none, the runtime keeps
// the test's zone until its next _tzset(): under Wine, a _tzset() without TZ loads the system
// zone's transition dates, and every later POSIX TZ in the process would keep using them.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      had_old_ = true;
      old_ = old;
    }
    ::_putenv_s("TZ", tz);
    ::_tzset();
  }
  ~ScopedTz() {
    ::_putenv_s("TZ", had_old_ ? old_.c_str() : "");
    if (had_old_) ::_tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// A fresh folder under the temporary folder, removed with everything in it at the end.
class PlatformWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ =
        fs::temp_directory_path() / ("velmora-platform-" + std::to_string(::GetCurrentProcessId()) +
                                     "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // UTF-8 path of `name` inside the folder.
  std::string Path(const std::string& name) const {
    const std::u8string root = root_.u8string();
    return std::string(root.begin(), root.end()) + "/" + name;
  }

  void WriteFile(const std::string& name, std::string_view content) {
    auto file = WritableFile::Open(Path(name), WritableFile::Mode::kCreateOrTruncate, 0666);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(file->Write(content).has_value());
    ASSERT_TRUE(file->Close().has_value());
  }

  std::string Read(const std::string& name) {
    std::string content;
    auto status = ReadWholeFile(Path(name), content);
    EXPECT_TRUE(status.has_value()) << status.error().message;
    return content;
  }

  fs::path root_;
};

FILETIME ToFileTime(std::uint64_t count) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(count);
  time.dwHighDateTime = static_cast<DWORD>(count >> 32);
  return time;
}

void SetWriteTime(const fs::path& path, std::uint64_t count) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const FILETIME time = ToFileTime(count);
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &time));
  ::CloseHandle(file);
}

std::int64_t NowUnixSeconds() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t count =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>((count - kUnixEpochAsFileTime) / 10'000'000);
}

TEST_F(PlatformWindowsTest, LastWriteTimeKeepsEveryHundredNanoseconds) {
  ScopedTz tz("IST-5:30");  // no daylight saving, and not a whole hour
  struct Case {
    const char* name;
    std::uint64_t file_time;
    std::int64_t unix_seconds;
    std::int32_t nanos;
  } cases[] = {
      {"the Unix epoch", kUnixEpochAsFileTime, 0, 0},
      {"one tick after the epoch", kUnixEpochAsFileTime + 1, 0, 100},
      {"one tick before the epoch", kUnixEpochAsFileTime - 1, -1, 999'999'900},
      {"2024-01-15T14:30:00.1234567Z", kUnixEpochAsFileTime + 17'053'290'001'234'567, 1705329000,
       123'456'700},
      {"2100-01-01T00:00:00.0000001Z", kUnixEpochAsFileTime + 41'024'448'000'000'001, 4102444800,
       100},
  };
  WriteFile("timed.xml", "x");
  for (const Case& c : cases) {
    SetWriteTime(root_ / "timed.xml", c.file_time);
    auto attributes = ReadAttributes(Path("timed.xml"));
    ASSERT_TRUE(attributes.has_value()) << c.name << ": " << attributes.error().message;
    EXPECT_EQ(attributes->modification_time.unix_seconds, c.unix_seconds) << c.name;
    EXPECT_EQ(attributes->modification_time.nanos, c.nanos) << c.name;
    EXPECT_EQ(attributes->modification_time.offset_seconds, 19800) << c.name;
  }
}

TEST_F(PlatformWindowsTest, AttributesOfFilesAndFolders) {
  const std::int64_t before = NowUnixSeconds();
  WriteFile("record.xml", "twelve bytes");
  ASSERT_TRUE(MakeDirectory(Path("folder"), 0777).has_value());
  const std::int64_t after = NowUnixSeconds();

  auto file = ReadAttributes(Path("record.xml"));
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_FALSE(file->is_directory);
  EXPECT_EQ(file->size, 12);
  EXPECT_EQ(file->permission_bits, 0666u);
  // The file system may stamp with a coarser clock than the precise one read above.
  EXPECT_TRUE(file->has_creation_time);
  EXPECT_GE(file->creation_time.unix_seconds, before - 1);
  EXPECT_LE(file->creation_time.unix_seconds, after + 1);
  EXPECT_GE(file->modification_time.unix_seconds, before - 1);
  EXPECT_LE(file->modification_time.unix_seconds, after + 1);
  EXPECT_EQ(file->modification_time.offset_seconds,
            LocalUtcOffset(file->modification_time.unix_seconds));

  auto folder = ReadAttributes(Path("folder"));
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_TRUE(folder->is_directory);
  EXPECT_EQ(folder->size, 0);

  ASSERT_TRUE(::SetFileAttributesW((root_ / "record.xml").c_str(), FILE_ATTRIBUTE_READONLY));
  auto read_only = ReadAttributes(Path("record.xml"));
  ::SetFileAttributesW((root_ / "record.xml").c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(read_only->permission_bits, 0444u);
}

TEST_F(PlatformWindowsTest, MissingEntriesAreNotFoundWithAReadableReason) {
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", "absent.xml"},
      {"missing folder on the way", "absent/record.xml"},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.path);
    auto attributes = ReadAttributes(path);
    ASSERT_FALSE(attributes.has_value()) << c.name;
    EXPECT_TRUE(attributes.error().not_found) << c.name;
    const std::string& message = attributes.error().message;
    EXPECT_EQ(message.rfind("stat " + path + ": ", 0), 0u) << c.name << ": " << message;
    EXPECT_GT(message.size(), ("stat " + path + ": ").size()) << c.name;
    EXPECT_NE(message.back(), '\n') << c.name;
    EXPECT_NE(message.back(), '\r') << c.name;

    std::string content;
    auto read = ReadWholeFile(path, content);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_TRUE(read.error().not_found) << c.name;
  }
}

TEST_F(PlatformWindowsTest, LastErrorMessageKeepsTheErrorAndDropsTheLineEnd) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  const std::string message = LastErrorMessage("open", "records/a.xml");
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(message.rfind("open records/a.xml: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("open records/a.xml: ").size());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
}

TEST_F(PlatformWindowsTest, RenameReplacesAnExistingFile) {
  WriteFile("new.xml", "new");
  WriteFile("old.xml", "old");
  auto status = RenameReplace(Path("new.xml"), Path("old.xml"));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(Read("old.xml"), "new");
  EXPECT_TRUE(ReadAttributes(Path("new.xml")).error().not_found);
}

TEST_F(PlatformWindowsTest, RenameFailures) {
  WriteFile("source.xml", "data");
  ASSERT_TRUE(MakeDirectory(Path("taken"), 0777).has_value());
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    bool not_found;
  } cases[] = {
      {"target is a folder", Path("source.xml"), Path("taken"), false},
      {"missing source", Path("absent.xml"), Path("elsewhere.xml"), true},
      {"missing target folder", Path("source.xml"), Path("absent/source.xml"), true},
  };
  for (const Case& c : cases) {
    auto status = RenameReplace(c.from, c.to);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().not_found, c.not_found) << c.name << ": " << status.error().message;
    EXPECT_NE(status.error().message.find(c.from + " " + c.to), std::string::npos) << c.name;
  }
  EXPECT_EQ(Read("source.xml"), "data");
}

TEST_F(PlatformWindowsTest, MakeDirectoryTellsExistingEntriesApart) {
  WriteFile("file", "");
  ASSERT_TRUE(MakeDirectory(Path("existing"), 0777).has_value());
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    DirCreation creation;
  } cases[] = {
      {"new folder", Path("fresh"), true, DirCreation::kCreated},
      {"existing folder", Path("existing"), true, DirCreation::kAlreadyExists},
      {"existing file of that name", Path("file"), true, DirCreation::kAlreadyExists},
      {"missing parent", Path("absent/child"), false, DirCreation::kCreated},
  };
  for (const Case& c : cases) {
    auto result = MakeDirectory(c.path, 0777);
    ASSERT_EQ(result.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*result, c.creation) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(root_ / "fresh"));
}

TEST_F(PlatformWindowsTest, Utf8NamesRoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
    bool is_directory;
  } cases[] = {
      {"Latin-1 letter", "M\xC3\xBCller-2024.xml", L"M\u00FCller-2024.xml", false},
      {"Greek", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.xml",
       L"\u03A9\u03BC\u03AD\u03B3\u03B1.xml", false},
      {"outside the BMP", "ecg-\xF0\x9F\x98\x80.xml", L"ecg-\U0001F600.xml", false},
      {"folder", "J\xC3\xA4nner", L"J\u00E4nner", true},
  };
  for (const Case& c : cases) {
    if (c.is_directory) {
      ASSERT_TRUE(MakeDirectory(Path(c.utf8), 0777).has_value()) << c.name;
    } else {
      WriteFile(c.utf8, c.utf8);
    }
    // The name on disk is the wide form, not a code-page reading of the UTF-8 bytes.
    EXPECT_TRUE(fs::exists(root_ / c.wide)) << c.name;
  }

  auto entries = ListDirectory(Path(""));
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  ASSERT_EQ(entries->size(), std::size(cases));
  for (const Case& c : cases) {
    auto entry = std::find_if(entries->begin(), entries->end(),
                              [&](const DirEntry& e) { return e.name == c.utf8; });
    ASSERT_NE(entry, entries->end()) << c.name;
    EXPECT_EQ(entry->is_directory, c.is_directory) << c.name;
    if (!c.is_directory) {
      EXPECT_EQ(Read(c.utf8), c.utf8) << c.name;
    }
  }
}

TEST_F(PlatformWindowsTest, ListDirectoryOfEmptyAndMissingFolders) {
  ASSERT_TRUE(MakeDirectory(Path("empty"), 0777).has_value());
  auto empty = ListDirectory(Path("empty"));
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  auto missing = ListDirectory(Path("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found) << missing.error().message;
}

TEST_F(PlatformWindowsTest, WritableFileModes) {
  using Mode = WritableFile::Mode;
  struct Case {
    const char* name;
    bool exists_before;
    Mode mode;
    bool ok;
    bool not_found;
    std::string content_after;
  } cases[] = {
      {"create new", false, Mode::kCreateNew, true, false, "+"},
      {"create new over an existing file", true, Mode::kCreateNew, false, false, "before"},
      {"truncate", true, Mode::kCreateOrTruncate, true, false, "+"},
      {"create by truncating", false, Mode::kCreateOrTruncate, true, false, "+"},
      {"append", true, Mode::kAppend, true, false, "before+"},
      {"append to a missing file", false, Mode::kAppend, false, true, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "mode-" + std::to_string(i++) + ".log";
    if (c.exists_before) WriteFile(name, "before");
    auto file = WritableFile::Open(Path(name), c.mode, 0666);
    ASSERT_EQ(file.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(file.error().not_found, c.not_found) << c.name << ": " << file.error().message;
      if (c.exists_before) {
        EXPECT_EQ(Read(name), c.content_after) << c.name;
      }
      continue;
    }
    std::size_t written = 0;
    ASSERT_TRUE(file->Write("+", &written).has_value()) << c.name;
    EXPECT_EQ(written, 1u) << c.name;
    ASSERT_TRUE(file->Sync().has_value()) << c.name;
    ASSERT_TRUE(file->Close().has_value()) << c.name;
    EXPECT_FALSE(file->is_open()) << c.name;
    EXPECT_EQ(Read(name), c.content_after) << c.name;
  }
}

TEST_F(PlatformWindowsTest, OpenFilesCanBeReadAndRenamed) {
  // The log file is read and rotated while the service's writer holds it open.
  auto writer =
      WritableFile::Open(Path("velmora.log"), WritableFile::Mode::kCreateOrTruncate, 0600);
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  ASSERT_TRUE(writer->Write("first\n").has_value());
  EXPECT_EQ(Read("velmora.log"), "first\n");

  auto moved = RenameReplace(Path("velmora.log"), Path("velmora-backup.log"));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  ASSERT_TRUE(writer->Write("second\n").has_value());
  ASSERT_TRUE(writer->Close().has_value());
  EXPECT_EQ(Read("velmora-backup.log"), "first\nsecond\n");
}

TEST_F(PlatformWindowsTest, ReadWholeFileSizes) {
  std::string large(300'001, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"binary bytes", std::string("\0\r\n\x1a\xff", 5)},
      {"larger than one read", large},
  };
  for (const Case& c : cases) {
    WriteFile("content.bin", c.content);
    std::string out = "left over";
    ASSERT_TRUE(ReadWholeFile(Path("content.bin"), out).has_value()) << c.name;
    EXPECT_EQ(out, c.content) << c.name;
  }
}

TEST_F(PlatformWindowsTest, DeviceNamesAndInvalidUtf8AreRefused) {
  struct Case {
    const char* name;
    std::string file;
    bool refused;
  } cases[] = {
      {"NUL", "NUL", true},
      {"nul with an extension", "nul.xml", true},
      {"CON with an extension", "CON.txt", true},
      {"COM port", "com1.xml", true},
      {"printer port", "LPT9", true},
      {"device name then a space", "aux .xml", true},
      {"device name as a folder", "prn/x.xml", true},
      {"not UTF-8", "bad-\xFF.xml", true},
      {"longer than a device name", "NULL.xml", false},
      {"device name inside a longer stem", "CON-20240115143000000.xml", false},
      {"two-digit port", "COM10.xml", false},
  };
  for (const Case& c : cases) {
    auto file = WritableFile::Open(Path(c.file), WritableFile::Mode::kCreateOrTruncate, 0666);
    EXPECT_EQ(!file.has_value(), c.refused) << c.name;
    auto attributes = ReadAttributes(Path(c.file));
    EXPECT_EQ(!attributes.has_value(), c.refused) << c.name;
    if (c.refused) {
      EXPECT_FALSE(MakeDirectory(Path(c.file), 0777).has_value()) << c.name;
      EXPECT_NE(file.error().message.find(c.file), std::string::npos) << c.name;
    }
  }
}

TEST(PlatformWindowsLocalTime, PosixTzApplies) {
  struct Case {
    const char* name;
    const char* tz;
    std::int32_t january_offset;    // at 2024-01-15T12:00:00Z
    std::int32_t july_offset;       // at 2024-07-15T12:00:00Z
    std::int64_t january_midnight;  // 2024-01-15 00:00 local
    std::int64_t july_midnight;     // 2024-07-15 00:00 local
  } cases[] = {
      {"UTC", "UTC0", 0, 0, 1705276800, 1721001600},
      {"central Europe", "CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200, 1705273200, 1720994400},
      {"US east coast", "EST5EDT", -18000, -14400, 1705294800, 1721016000},
      {"half-hour zone", "IST-5:30", 19800, 19800, 1705257000, 1720981800},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(LocalUtcOffset(1705320000), c.january_offset) << c.name;
    EXPECT_EQ(LocalUtcOffset(1721044800), c.july_offset) << c.name;
    EXPECT_EQ(LocalMidnight(2024, 1, 15), c.january_midnight) << c.name;
    EXPECT_EQ(LocalMidnight(2024, 7, 15), c.july_midnight) << c.name;
  }
}

}  // namespace
}  // namespace velmora::platform
