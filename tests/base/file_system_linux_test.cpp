// The Linux file system: errno in messages and kinds, statx's permission bits and birth time, and
// the read loop on files whose size the kernel does not know in advance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/real_file_system.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(FileSystemLinux, AFailureNamesTheOperationThePathAndTheSystemReason) {
  testing::TempDir dir;
  const std::string path = dir.str() + "/absent.xml";
  auto removed = RealFileSystem().RemoveFile(path);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().message, "remove " + path + ": No such file or directory");
}

TEST(FileSystemLinux, ErrorKindsFromErrno) {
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
    auto attributes = RealFileSystem().ReadAttributes(c.path);
    ASSERT_FALSE(attributes.has_value()) << c.name;
    EXPECT_EQ(attributes.error().kind, c.kind) << c.name << ": " << attributes.error().message;
  }
}

TEST(FileSystemLinux, PermissionBitsAndBirthTime) {
  testing::TempDir dir;
  testing::WriteFile(dir / "record.xml", "x");
  ASSERT_EQ(::chmod((dir / "record.xml").c_str(), 0640), 0);
  auto attributes = RealFileSystem().ReadAttributes((dir / "record.xml").string());
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message;
  EXPECT_EQ(attributes->permission_bits, 0640u);
  // chmod changes the inode, not the data: the modification time stays, the birth time (where
  // the file system keeps one) is not later than it.
  if (attributes->has_creation_time) {
    EXPECT_LE(attributes->creation_time, attributes->modification_time);
  }
}

TEST(FileSystemLinux, ReadWholeFileBeyondTheReportedSizeAndItsReadErrors) {
  // /proc files report size 0: the loop must grow the buffer until read() says the end.
  std::string status;
  ASSERT_TRUE(RealFileSystem().ReadWholeFile("/proc/self/status", status).has_value());
  EXPECT_TRUE(status.starts_with("Name:")) << status.substr(0, 40);
  EXPECT_TRUE(status.ends_with("\n"));

  // A folder opens for reading but read() fails: the error comes from the loop, not from open.
  testing::TempDir dir;
  std::string out;
  auto read = RealFileSystem().ReadWholeFile(dir.str(), out);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message.starts_with("read " + dir.str() + ": ")) << read.error().message;
  EXPECT_EQ(read.error().kind, ErrorKind::kIo);
}

}  // namespace
}  // namespace velmora
