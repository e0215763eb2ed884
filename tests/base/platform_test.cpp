// The promises of base/platform.h, checked on every platform (Linux, and Windows under Wine):
// attributes and file times, error kinds and messages, renames, folders, names, writing, reading,
// paths with a NUL byte, and the local zone. Platform-only details are in platform_*_test.cpp.
#include "base/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/platform_fixture.h"
#include "support/scoped_tz.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

std::int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using PlatformTest = testing::PlatformFixture;

TEST_F(PlatformTest, AttributesOfFilesAndFolders) {
  const std::int64_t before = NowUnixSeconds();
  WriteFile("record.xml", "twelve bytes");
  ASSERT_TRUE(MakeDirectory(Path("folder"), 0777).has_value());
  const std::int64_t after = NowUnixSeconds();

  auto file = ReadAttributes(Path("record.xml"));
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_FALSE(file->is_directory);
  EXPECT_EQ(file->size, 12);
  EXPECT_NE(file->permission_bits & 0200, 0u);
  // The file system may stamp with a coarser clock than the one read above.
  EXPECT_GE(file->modification_time.unix_seconds, before - 1);
  EXPECT_LE(file->modification_time.unix_seconds, after + 1);
  EXPECT_EQ(file->modification_time.offset_seconds,
            LocalUtcOffset(file->modification_time.unix_seconds));
  if (file->has_creation_time) {  // a birth time where the file system keeps one
    EXPECT_GE(file->creation_time.unix_seconds, before - 1);
    EXPECT_LE(file->creation_time.unix_seconds, after + 1);
  }

  auto folder = ReadAttributes(Path("folder"));
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_TRUE(folder->is_directory);

  // Read-only: no write bit (on Windows the read-only attribute).
  fs::permissions(dir_ / "record.xml",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto read_only = ReadAttributes(Path("record.xml"));
  fs::permissions(dir_ / "record.xml", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(read_only->permission_bits & 0222, 0u);
}

TEST_F(PlatformTest, MissingEntriesAreNotFoundWithAReadableReason) {
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", "absent.xml"},
      {"missing folder on the way", "absent/record.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.path);
    auto attributes = ReadAttributes(path);
    ASSERT_FALSE(attributes.has_value());
    EXPECT_EQ(attributes.error().kind, ErrorKind::kNotFound);
    const std::string& message = attributes.error().message;
    EXPECT_TRUE(message.starts_with("stat " + path + ": ")) << message;
    EXPECT_GT(message.size(), ("stat " + path + ": ").size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;

    std::string content;
    auto read = ReadWholeFile(path, content);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ErrorKind::kNotFound);
    EXPECT_TRUE(read.error().message.starts_with("open " + path + ": ")) << read.error().message;
  }
}

TEST_F(PlatformTest, RenameReplacesAnExistingFile) {
  WriteFile("new.xml", "new");
  WriteFile("old.xml", "old");
  auto status = RenameReplace(Path("new.xml"), Path("old.xml"));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(Read("old.xml"), "new");
  EXPECT_EQ(ReadAttributes(Path("new.xml")).error().kind, ErrorKind::kNotFound);
}

TEST_F(PlatformTest, RenameFailuresHaveKinds) {
  WriteFile("source.xml", "data");
  ASSERT_TRUE(MakeDirectory(Path("taken"), 0777).has_value());
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    ErrorKind kind;
  } cases[] = {
      // Not a file that someone holds for a moment: the upload's rename does not wait for it.
      {"target is a folder", Path("source.xml"), Path("taken"), ErrorKind::kIo},
      {"missing source", Path("absent.xml"), Path("elsewhere.xml"), ErrorKind::kNotFound},
      {"missing target folder", Path("source.xml"), Path("absent/source.xml"),
       ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = RenameReplace(c.from, c.to);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, c.kind) << status.error().message;
    EXPECT_NE(status.error().message.find(c.from + " " + c.to), std::string::npos);
  }
  EXPECT_EQ(Read("source.xml"), "data");
}

TEST_F(PlatformTest, MakeDirectoryTellsExistingEntriesApart) {
  WriteFile("file", "");
  ASSERT_TRUE(MakeDirectory(Path("existing"), 0777).has_value());
  struct Case {
    const char* name;
    std::string path;
    DirCreation creation;
  } cases[] = {
      {"new folder", Path("fresh"), DirCreation::kCreated},
      {"existing folder", Path("existing"), DirCreation::kAlreadyExists},
      {"existing file of that name", Path("file"), DirCreation::kAlreadyExists},
  };
  for (const Case& c : cases) {
    auto result = MakeDirectory(c.path, 0777);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, c.creation) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "fresh"));
  auto orphan = MakeDirectory(Path("absent/child"), 0777);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind, ErrorKind::kNotFound) << orphan.error().message;
}

TEST_F(PlatformTest, SyncDirectoryOfExistingAndMissingFolders) {
  ASSERT_TRUE(MakeDirectory(Path("made"), 0777).has_value());
  WriteFile("made/new.xml", "data");
  auto synced = SyncDirectory(Path("made"));
  EXPECT_TRUE(synced.has_value()) << synced.error().message;
  auto missing = SyncDirectory(Path("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound) << missing.error().message;
  EXPECT_NE(missing.error().message.find(Path("absent")), std::string::npos);
}

TEST_F(PlatformTest, Utf8NamesRoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    bool is_directory;
  } cases[] = {
      {"Latin-1 letter", "M\xC3\xBCller-2024.xml", false},
      {"Greek", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.xml", false},
      {"outside the BMP", "ecg-\xF0\x9F\x98\x80.xml", false},
      {"folder", "J\xC3\xA4nner", true},
  };
  for (const Case& c : cases) {
    if (c.is_directory) {
      ASSERT_TRUE(MakeDirectory(Path(c.utf8), 0777).has_value()) << c.name;
    } else {
      WriteFile(c.utf8, c.utf8);
    }
    EXPECT_TRUE(fs::exists(dir_.path() / std::u8string(c.utf8.begin(), c.utf8.end()))) << c.name;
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

TEST_F(PlatformTest, ListDirectoryOfEmptyAndMissingFolders) {
  ASSERT_TRUE(MakeDirectory(Path("empty"), 0777).has_value());
  ListingStage failed_at = ListingStage::kRead;
  auto empty = ListDirectory(Path("empty"), &failed_at);
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  WriteFile("file.xml", "x");
  for (const char* name : {"absent", "file.xml"}) {
    SCOPED_TRACE(name);
    failed_at = ListingStage::kRead;
    auto missing = ListDirectory(Path(name), &failed_at);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(failed_at, ListingStage::kOpen);
    EXPECT_TRUE(missing.error().message.starts_with("open " + Path(name) + ": "))
        << missing.error().message;
  }
  EXPECT_EQ(ListDirectory(Path("absent")).error().kind, ErrorKind::kNotFound);
}

TEST_F(PlatformTest, WritableFileModes) {
  using Mode = WritableFile::Mode;
  struct Case {
    const char* name;
    bool exists_before;
    Mode mode;
    bool ok;
    ErrorKind kind;
    std::string content_after;
  } cases[] = {
      {"create new", false, Mode::kCreateNew, true, ErrorKind::kOther, "+"},
      {"create new over an existing file", true, Mode::kCreateNew, false, ErrorKind::kIo, "before"},
      {"truncate", true, Mode::kCreateOrTruncate, true, ErrorKind::kOther, "+"},
      {"create by truncating", false, Mode::kCreateOrTruncate, true, ErrorKind::kOther, "+"},
      {"append", true, Mode::kAppend, true, ErrorKind::kOther, "before+"},
      {"append to a missing file", false, Mode::kAppend, false, ErrorKind::kNotFound, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "mode-" + std::to_string(i++) + ".log";
    if (c.exists_before) WriteFile(name, "before");
    auto file = WritableFile::Open(Path(name), c.mode, 0666);
    ASSERT_EQ(file.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(file.error().kind, c.kind) << file.error().message;
      if (c.exists_before) {
        EXPECT_EQ(Read(name), c.content_after);
      }
      continue;
    }
    std::size_t written = 0;
    ASSERT_TRUE(file->Write("+", &written).has_value());
    EXPECT_EQ(written, 1u);
    ASSERT_TRUE(file->Sync().has_value());
    ASSERT_TRUE(file->Close().has_value());
    EXPECT_FALSE(file->is_open());
    EXPECT_EQ(Read(name), c.content_after);
  }
}

TEST_F(PlatformTest, OpenFilesCanBeReadAndRenamed) {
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

TEST_F(PlatformTest, ReadWholeFileSizes) {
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

// A NUL byte ends a path at the C-string boundary ("records/\0" is "records/", "X.xml\0" is
// "X.xml"). Every operation refuses such a path whole, and touches nothing under the shorter one.
TEST_F(PlatformTest, PathsWithANulByteAreRefusedWhole) {
  WriteFile("X.xml", "kept");
  ASSERT_TRUE(MakeDirectory(Path("records"), 0777).has_value());
  const std::string nul(1, '\0');
  const std::string file = Path("X.xml") + nul;
  const std::string folder = Path("records/") + nul;
  std::vector<std::pair<const char*, Error>> failures;
  auto expect_failure = [&](const char* name, auto result) {
    ASSERT_FALSE(result.has_value()) << name;
    failures.emplace_back(name, result.error());
  };
  std::string content;
  expect_failure("rename a file", RenameReplace(file, Path("moved.xml")));
  expect_failure("rename a folder", RenameReplace(folder, Path("moved")));
  expect_failure("rename onto a file", RenameReplace(Path("records"), file));
  expect_failure("remove", RemoveFile(file));
  expect_failure("attributes", ReadAttributes(file));
  expect_failure("read", ReadWholeFile(file, content));
  expect_failure("truncate", WritableFile::Open(file, WritableFile::Mode::kCreateOrTruncate, 0666));
  expect_failure("create",
                 WritableFile::Open(Path("new.xml") + nul, WritableFile::Mode::kCreateNew, 0666));
  expect_failure("make a folder", MakeDirectory(Path("made") + nul + "x", 0777));
  expect_failure("list", ListDirectory(folder));
  for (const auto& [name, error] : failures) {
    EXPECT_EQ(error.kind, ErrorKind::kInvalidName) << name << ": " << error.message;
    EXPECT_EQ(error.message.find('\0'), std::string::npos) << name;
  }
  EXPECT_EQ(Read("X.xml"), "kept");
  EXPECT_TRUE(fs::is_directory(dir_ / "records"));
  EXPECT_FALSE(fs::exists(dir_ / "moved.xml"));
  EXPECT_FALSE(fs::exists(dir_ / "moved"));
  EXPECT_FALSE(fs::exists(dir_ / "new.xml"));
  EXPECT_FALSE(fs::exists(dir_ / "made"));
}

TEST(PlatformLocalTime, PosixTzApplies) {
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
    testing::ScopedTz tz(c.tz);
    EXPECT_EQ(LocalUtcOffset(1705320000), c.january_offset) << c.name;
    EXPECT_EQ(LocalUtcOffset(1721044800), c.july_offset) << c.name;
    EXPECT_EQ(LocalMidnight(2024, 1, 15), c.january_midnight) << c.name;
    EXPECT_EQ(LocalMidnight(2024, 7, 15), c.july_midnight) << c.name;
  }
}

}  // namespace
}  // namespace velmora::platform
