// The Windows file system and its text helpers: FILETIME conversion, the read-only attribute, the
// system's messages, wide-string names, device names, a rename over a file someone holds, and a
// folder flush refused for the account's rights on the folder.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/wide_path_windows.h"
#include "support/real_disk_fixture.h"
#include "support/scoped_tz.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000;

using FileSystemWindowsTest = testing::RealDiskFixture;

void SetWriteTime(const fs::path& path, std::uint64_t count) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(count);
  time.dwHighDateTime = static_cast<DWORD>(count >> 32);
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &time));
  ::CloseHandle(file);
}

TEST_F(FileSystemWindowsTest, LastWriteTimeKeepsEveryHundredNanoseconds) {
  testing::ScopedTz tz("IST-5:30");  // no daylight saving, and not a whole hour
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
    SetWriteTime(dir_ / "timed.xml", c.file_time);
    auto attributes = disk_.ReadAttributes(Path("timed.xml"));
    ASSERT_TRUE(attributes.has_value()) << c.name << ": " << attributes.error().message;
    EXPECT_EQ(attributes->modification_time.unix_seconds, c.unix_seconds) << c.name;
    EXPECT_EQ(attributes->modification_time.nanos, c.nanos) << c.name;
    EXPECT_EQ(attributes->modification_time.offset_seconds, 19800) << c.name;
  }
}

TEST_F(FileSystemWindowsTest, PermissionBitsFollowTheReadOnlyAttributeAndCreationTimeIsKept) {
  WriteFile("record.xml", "x");
  auto writable = disk_.ReadAttributes(Path("record.xml"));
  ASSERT_TRUE(writable.has_value());
  EXPECT_EQ(writable->permission_bits, 0666u);
  EXPECT_TRUE(writable->has_creation_time);
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "record.xml").c_str(), FILE_ATTRIBUTE_READONLY));
  auto read_only = disk_.ReadAttributes(Path("record.xml"));
  ::SetFileAttributesW((dir_ / "record.xml").c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(read_only->permission_bits, 0444u);
}

TEST(FileSystemWindows, LastErrorMessageKeepsTheErrorAndDropsTheLineEnd) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  const std::string message = LastErrorMessage("open", "records/a.xml");
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(message.rfind("open records/a.xml: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("open records/a.xml: ").size());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
}

TEST_F(FileSystemWindowsTest, NamesOnDiskAreTheWideForm) {
  // Not a code-page reading of the UTF-8 bytes.
  WriteFile("M\xC3\xBCller-\xF0\x9F\x98\x80.xml", "x");
  EXPECT_TRUE(fs::exists(dir_.path() / L"M\u00FCller-\U0001F600.xml"));
}

// The conversion the service host uses for its name and folder: the same refusals as every path.
TEST(FileSystemWindows, WidePathConvertsAndRefusesLikeEveryPath) {
  EXPECT_EQ(WidePath("M\xC3\xBCller").value_or(L""), L"M\u00FCller");
  for (const std::string& refused :
       {std::string("bad-\xFF"), std::string("NUL"), std::string("a\0b", 3)}) {
    auto wide = WidePath(refused);
    ASSERT_FALSE(wide.has_value()) << refused;
    EXPECT_EQ(wide.error().kind, ErrorKind::kInvalidName) << wide.error().message;
  }
}

// The rule itself is tested in device_name_test; here, that every path component goes through it.
TEST_F(FileSystemWindowsTest, DeviceNamesAndInvalidUtf8AreRefused) {
  struct Case {
    const char* name;
    std::string file;
    bool refused;
  } cases[] = {
      {"NUL", "NUL", true},
      {"nul with an extension", "nul.xml", true},
      {"COM0", "COM0.xml", true},
      {"console input", "CONIN$", true},
      {"device name as a folder", "prn/x.xml", true},
      {"device name as a folder, backslash", "aux\\x.xml", true},
      {"not UTF-8", "bad-\xFF.xml", true},
      {"longer than a device name", "NULL.xml", false},
      {"two-digit port", "COM10.xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = disk_.OpenFile(Path(c.file), FileSystem::OpenMode::kCreateOrTruncate, 0666);
    EXPECT_EQ(!file.has_value(), c.refused);
    auto attributes = disk_.ReadAttributes(Path(c.file));
    EXPECT_EQ(!attributes.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(file.error().kind, ErrorKind::kInvalidName) << file.error().message;
      EXPECT_FALSE(disk_.MakeDirectory(Path(c.file), 0777).has_value());
      EXPECT_NE(file.error().message.find(c.file), std::string::npos);
    }
  }
}

// A reader that does not share deletion (another program, an editor) holds the target for a
// while: the rename says so with kBusy, which the upload waits out; once it lets go, it succeeds.
TEST_F(FileSystemWindowsTest, RenameOverAHeldFileIsBusyUntilReleased) {
  WriteFile("upload.tmp", "new");
  WriteFile("record.xml", "old");
  HANDLE held = ::CreateFileW((dir_ / "record.xml").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto refused = disk_.RenameReplace(Path("upload.tmp"), Path("record.xml"));
  ::CloseHandle(held);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::kBusy) << refused.error().message;
  auto placed = disk_.RenameReplace(Path("upload.tmp"), Path("record.xml"));
  ASSERT_TRUE(placed.has_value()) << placed.error().message;
  EXPECT_EQ(testing::ReadFile(dir_ / "record.xml"), "new");
}

// A folder flush needs the folder open for writing, which asks for the right to write its
// attributes; an account may add files to a folder without that right. Windows then refuses the
// flush with access denied, which is not a fault of the storage: it comes back as kNotSupported
// (DurableFolders counts it as done). A real fault still comes back as what it is.
TEST_F(FileSystemWindowsTest, AFolderFlushRefusedForRightsIsNotAStorageFault) {
  ASSERT_TRUE(disk_.MakeDirectory(Path("guarded"), 0777).has_value());
  // Everyone: all rights (FILE_ALL_ACCESS) but writing the folder's attributes (0x100).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(D;;0x100;;;WD)(A;;0x1f01ff;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  const BOOL guarded =
      ::SetFileSecurityW((dir_ / "guarded").c_str(), DACL_SECURITY_INFORMATION, descriptor);
  ::LocalFree(descriptor);
  ASSERT_TRUE(guarded);

  auto refused = disk_.SyncDirectory(Path("guarded"));
  if (refused.has_value()) {
    GTEST_SKIP() << "this system opened the folder for writing despite the denied right";
  }
  EXPECT_EQ(refused.error().kind, ErrorKind::kNotSupported) << refused.error().message;
  auto missing = disk_.SyncDirectory(Path("absent"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound) << missing.error().message;
}

}  // namespace
}  // namespace velmora::platform
