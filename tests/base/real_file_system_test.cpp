// What only the operating system's file system shows, on every platform (Linux, and Windows under
// Wine): file times and permission bits, UTF-8 names on disk, and paths with a NUL byte refused
// whole. What every file system promises is in file_system_contract_test.cpp; platform-only
// details are in file_system_*_test.cpp.
#include "base/real_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "support/real_disk_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using RealFileSystemTest = testing::RealDiskFixture;

TEST_F(RealFileSystemTest, AttributesOfFilesAndFolders) {
  const std::int64_t before = NowUnixSeconds();
  WriteFile("record.xml", "twelve bytes");
  ASSERT_TRUE(disk_.MakeDirectory(Path("folder"), 0777).has_value());
  const std::int64_t after = NowUnixSeconds();

  auto file = disk_.ReadAttributes(Path("record.xml"));
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_FALSE(file->is_directory);
  EXPECT_EQ(file->size, 12);
  EXPECT_NE(file->permission_bits & 0200, 0u);
  // The file system may stamp with a coarser clock than the one read above.
  EXPECT_GE(file->modification_time.unix_seconds, before - 1);
  EXPECT_LE(file->modification_time.unix_seconds, after + 1);
  EXPECT_EQ(file->modification_time.offset_seconds,
            platform::LocalUtcOffset(file->modification_time.unix_seconds));
  if (file->has_creation_time) {  // a birth time where the file system keeps one
    EXPECT_GE(file->creation_time.unix_seconds, before - 1);
    EXPECT_LE(file->creation_time.unix_seconds, after + 1);
  }

  auto folder = disk_.ReadAttributes(Path("folder"));
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_TRUE(folder->is_directory);

  // Read-only: no write bit (on Windows the read-only attribute).
  fs::permissions(dir_ / "record.xml",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto read_only = disk_.ReadAttributes(Path("record.xml"));
  fs::permissions(dir_ / "record.xml", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(read_only->permission_bits & 0222, 0u);
}

TEST_F(RealFileSystemTest, Utf8NamesRoundTrip) {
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
      ASSERT_TRUE(disk_.MakeDirectory(Path(c.utf8), 0777).has_value()) << c.name;
    } else {
      WriteFile(c.utf8, c.utf8);
    }
    EXPECT_TRUE(fs::exists(dir_.path() / std::u8string(c.utf8.begin(), c.utf8.end()))) << c.name;
  }

  auto entries = disk_.ListDirectory(Path(""));
  ASSERT_TRUE(entries.has_value()) << entries.error().error.message;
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

// A NUL byte ends a path at the C-string boundary ("records/\0" is "records/", "X.xml\0" is
// "X.xml"). Every operation refuses such a path whole, and touches nothing under the shorter one.
TEST_F(RealFileSystemTest, PathsWithANulByteAreRefusedWhole) {
  WriteFile("X.xml", "kept");
  ASSERT_TRUE(disk_.MakeDirectory(Path("records"), 0777).has_value());
  const std::string nul(1, '\0');
  const std::string file = Path("X.xml") + nul;
  const std::string folder = Path("records/") + nul;
  std::vector<std::pair<const char*, Error>> failures;
  auto expect_failure = [&](const char* name, auto result) {
    ASSERT_FALSE(result.has_value()) << name;
    failures.emplace_back(name, result.error());
  };
  std::string content;
  expect_failure("rename a file", disk_.RenameReplace(file, Path("moved.xml")));
  expect_failure("rename a folder", disk_.RenameReplace(folder, Path("moved")));
  expect_failure("rename onto a file", disk_.RenameReplace(Path("records"), file));
  expect_failure("remove", disk_.RemoveFile(file));
  expect_failure("attributes", disk_.ReadAttributes(file));
  expect_failure("read", disk_.ReadWholeFile(file, content));
  expect_failure("truncate", disk_.OpenFile(file, FileSystem::OpenMode::kCreateOrTruncate, 0666));
  expect_failure("create",
                 disk_.OpenFile(Path("new.xml") + nul, FileSystem::OpenMode::kCreateNew, 0666));
  expect_failure("make a folder", disk_.MakeDirectory(Path("made") + nul + "x", 0777));
  auto listed = disk_.ListDirectory(folder);
  ASSERT_FALSE(listed.has_value());
  failures.emplace_back("list", listed.error().error);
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

}  // namespace
}  // namespace velmora
