// The working folders at start-up on a simulated disk that forgets, at a power cut, whatever was
// never made durable: once start-up has gone on to serve, a power cut keeps the three folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "support/fault_file_system.h"
#include "support/log_capture.h"

namespace velmora {
namespace {

using testing::FaultFileSystem;

const std::vector<std::string> kFolders = {"archive", "logs", "records"};  // as Names() sorts

TEST(StartupFolders, AStartThatGoesOnKeepsItsFoldersThroughAPowerCut) {
  testing::LogCapture log;
  for (std::size_t step = 0;; ++step) {
    SCOPED_TRACE("power cut after " + std::to_string(step) + " calls");
    FaultFileSystem disk(LocalTimeAt(0));
    DurableFolders folders(disk);
    disk.CutPowerAfter(step);
    const bool started = createDirectoriesOrLog(folders);
    const bool ran_to_the_end = !disk.PowerFailed();
    disk.PowerCut();
    if (started) {
      EXPECT_EQ(disk.Names("."), kFolders);
    }
    if (ran_to_the_end) {
      EXPECT_TRUE(started);
      break;
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(log.Count("Can not create directory "), 1);
    log.Clear();
  }
}

// Folders kept from an earlier run that a power cut cut off before its sync: synced again.
TEST(StartupFolders, FoldersOfAnEarlierRunAreMadeDurable) {
  testing::LogCapture log;
  FaultFileSystem disk(LocalTimeAt(0));
  for (const std::string& folder : kFolders) ASSERT_TRUE(disk.MakeDirectory(folder, 0777));
  DurableFolders folders(disk);
  ASSERT_TRUE(createDirectoriesOrLog(folders));
  disk.PowerCut();
  EXPECT_EQ(disk.Names("."), kFolders);
}

TEST(StartupFolders, AFailedSyncStopsTheStart) {
  testing::LogCapture log;
  FaultFileSystem disk(LocalTimeAt(0));
  disk.FailNext(FaultFileSystem::Operation::kSyncDirectory, ErrorKind::kIo, 1,
                "Input/output error");
  DurableFolders folders(disk);
  EXPECT_FALSE(createDirectoriesOrLog(folders));
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"Can not create directory logs: fsync .: Input/output error"});
}

}  // namespace
}  // namespace velmora
