// File permission bits of new log files and folders (POSIX bits; Windows keeps only read-only).
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "app/log_file.h"
#include "base/real_file_system.h"
#include "base/rotating_writer.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

std::string Line(std::size_t length) {
  return std::string(length - 1, 'a') + "\n";
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

class RotatingWriterTest : public ::testing::Test {
 protected:
  RotatingWriter::Options OptionsWithLimit(std::int64_t limit) {
    RotatingWriter::Options options = LogFileOptions();
    options.size_limit = limit;
    return options;
  }

  testing::TempDir temp_;
};

TEST_F(RotatingWriterTest, NewFileBitsAndFolders) {
  ScopedUmask mask(022);
  struct Case {
    const char* name;
    std::optional<unsigned> existing_bits;  // none: no earlier file
    unsigned expected_bits;
  } cases[] = {
      {"first file", {}, 0600},
      {"file in place of a set-aside one keeps its bits", 0640, 0640},
      {"set-aside file's bits even when wider", 0604, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path() / "a");
    const fs::path folder = temp_.path() / "a" / "b" / "logs";
    if (c.existing_bits) {
      fs::create_directories(folder);
      WriteFile(folder / "velmora.log", std::string(95, 'x'));
      ASSERT_EQ(::chmod((folder / "velmora.log").c_str(), *c.existing_bits), 0);
    }
    RotatingWriter::Options options = OptionsWithLimit(100);
    options.folder = folder.string();
    RotatingWriter writer(RealFileSystem(), options);
    ASSERT_TRUE(writer.Write(Line(10)));
    writer.WaitForPruningForTesting();
    EXPECT_EQ(ReadFile(folder / "velmora.log"), Line(10));
    EXPECT_EQ(Mode(folder / "velmora.log"), c.expected_bits);
    if (!c.existing_bits) {
      for (const fs::path& made : {temp_.path() / "a", temp_.path() / "a" / "b", folder}) {
        EXPECT_EQ(Mode(made), 0755u) << made;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
