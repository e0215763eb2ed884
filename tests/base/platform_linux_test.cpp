// The Linux side of the platform layer: errno in messages and kinds, statx's permission bits and
// birth time, and the read loop on files whose size the kernel does not know in advance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/platform.h"
#include "support/temp_dir.h"

namespace velmora::platform {
namespace {

TEST(PlatformLinux, LastErrorMessageKeepsErrno) {
  errno = EACCES;
  const std::string message = LastErrorMessage("open", "records/a.xml");
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(message, "open records/a.xml: Permission denied");
}

TEST(PlatformLinux, ErrorKindsFromErrno) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", "x");
  struct Case {
    const char* name;
    std::string path;
    ErrorKind kind;
  } cases[] = {
      {"missing", dir.str() + "/absent", ErrorKind::kNotFound},
      {"a file on the way", dir.str() + "/file/x", ErrorKind::kNotFound},
      {"a name longer than the file system takes", dir.str() + "/" + std::string(300, 'n'),
       ErrorKind::kInvalidName},
  };
  for (const Case& c : cases) {
    auto attributes = ReadAttributes(c.path);
    ASSERT_FALSE(attributes.has_value()) << c.name;
    EXPECT_EQ(attributes.error().kind, c.kind) << c.name << ": " << attributes.error().message;
  }
}

TEST(PlatformLinux, PermissionBitsAndBirthTime) {
  testing::TempDir dir;
  testing::WriteFile(dir / "record.xml", "x");
  ASSERT_EQ(::chmod((dir / "record.xml").c_str(), 0640), 0);
  auto attributes = ReadAttributes((dir / "record.xml").string());
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message;
  EXPECT_EQ(attributes->permission_bits, 0640u);
  // chmod changes the inode, not the data: the modification time stays, the birth time (where
  // the file system keeps one) is not later than it.
  if (attributes->has_creation_time) {
    EXPECT_LE(attributes->creation_time, attributes->modification_time);
  }
}

TEST(PlatformLinux, ReadWholeFileBeyondTheReportedSizeAndItsReadErrors) {
  // /proc files report size 0: the loop must grow the buffer until read() says the end.
  std::string status;
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", status).has_value());
  EXPECT_TRUE(status.starts_with("Name:")) << status.substr(0, 40);
  EXPECT_TRUE(status.ends_with("\n"));

  // A folder opens for reading but read() fails: the error comes from the loop, not from open.
  testing::TempDir dir;
  std::string out;
  auto read = ReadWholeFile(dir.str(), out);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.starts_with("read " + dir.str() + ": ")) << read.error().message;
  EXPECT_EQ(read.error().kind, ErrorKind::kIo);
}

}  // namespace
}  // namespace velmora::platform
