// The Linux side of the platform layer: errno in messages and kinds, statx's permission bits and
// birth time, the read loop on files whose size the kernel does not know in advance, and the
// allocator's kept memory going back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(PlatformLinux, MemoryThatABurstOfThreadsFreedGoesBack) {
  RetainFreedMemory();
  // Like requests on four threads: 30 MiB each, freed, every block below a small one that stays,
  // so that what is freed lies between blocks in use and not at a heap's top. Kept, the freed
  // memory would be 120 MiB, whatever the number of cores.
  struct Case {
    const char* name;
    std::size_t block;
    int blocks;
    bool returned;  // ReturnFreedMemory is called after the burst
  } cases[] = {
      {"bodies of long recordings go back when freed", 30 << 20, 1, false},
      {"blocks that heaps serve go back when returned", 512 << 10, 60, true},
  };
  constexpr int kThreads = 4;
  for (const Case& c : cases) {
    const long long before = ResidentBytes();
    std::vector<std::vector<std::string>> staying(kThreads);
    {
      std::vector<std::jthread> burst;
      for (auto& kept_by_thread : staying) {
        burst.emplace_back([&c, &kept_by_thread] {
          std::vector<std::string> freed;
          for (int b = 0; b < c.blocks; ++b) {
            freed.emplace_back(c.block, 'f');
            kept_by_thread.emplace_back(1000, 's');
          }
        });
      }
    }
    if (c.returned) ReturnFreedMemory();
    const long long kept = ResidentBytes() - before;
    EXPECT_LT(kept, 16 << 20) << c.name << ": kept " << (kept >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace velmora::platform
