// The service's data folder under %ProgramData%: made through the file system it is given, whose
// failure is the start's, then entered.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/process_host.h"
#include "base/real_file_system.h"
#include "support/fault_file_system.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each test enters a folder: the one the test started in comes back after it.
class EnterServiceDataFolderTest : public ::testing::Test {
 protected:
  ~EnterServiceDataFolderTest() override {
    std::error_code ignored;
    fs::current_path(started_in_, ignored);
  }
  const fs::path started_in_ = fs::current_path();
};

TEST_F(EnterServiceDataFolderTest, AFolderTheFileSystemCannotMakeFailsTheStartWhereItWas) {
  testing::FaultFileSystem disk(LocalTimeAt(0));
  disk.FailNext(testing::FaultFileSystem::Operation::kMakeDirectory, ErrorKind::kIo, 1,
                "Access is denied.");
  auto entered = EnterServiceDataFolder("VelmoraTest", disk);
  ASSERT_FALSE(entered.has_value());
  EXPECT_EQ(entered.error().kind, ErrorKind::kIo);
  EXPECT_TRUE(entered.error().message.ends_with(": Access is denied.")) << entered.error().message;
  EXPECT_EQ(fs::current_path(), started_in_);
}

TEST_F(EnterServiceDataFolderTest, MakesTheFolderOnceAndEntersIt) {
  const std::string name = "VelmoraTest" + std::to_string(std::random_device()());
  ASSERT_TRUE(EnterServiceDataFolder(name, RealFileSystem()).has_value());
  const fs::path folder = fs::current_path();
  EXPECT_EQ(folder.filename(), name);
  fs::current_path(started_in_);
  // A second start finds the folder made.
  EXPECT_TRUE(EnterServiceDataFolder(name, RealFileSystem()).has_value());
  EXPECT_EQ(fs::current_path(), folder);
  fs::current_path(started_in_);
  fs::remove(folder);
}

}  // namespace
}  // namespace velmora
