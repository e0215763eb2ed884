// The order of folder syncs across requests, on a simulated disk that forgets at a power cut what
// was never made durable: a folder that lost a file by a move is never synced before the folder
// that received it, whoever syncs it.
#include <gtest/gtest.h>

#include <string>

#include "base/durable_folders.h"
#include "support/fault_file_system.h"

namespace velmora {
namespace {

using testing::FaultFileSystem;

struct Disk {
  Disk() {
    disk.AddDurableFolder("archive/2024/01");
    disk.AddDurableFile("records/a.xml", "a");
    disk.AddDurableFile("records/upload.tmp", "b");
  }
  bool Kept(const std::string& name) {
    return disk.Content("records/" + name) || disk.Content("archive/2024/01/" + name);
  }
  FaultFileSystem disk{LocalTimeAt(0)};
  DurableFolders folders{disk};
};

// A listing has moved a file to the archive and not yet synced; an upload puts its file in place
// in records/ and syncs records/, which makes the file's removal there durable.
TEST(DurableFolders, AnotherRequestsSyncOfTheSourceSyncsTheReceiverFirst) {
  Disk disk;
  DurableFolders::Batch listing(disk.folders);
  ASSERT_TRUE(listing.Move("records/a.xml", "archive/2024/01/a.xml"));
  ASSERT_TRUE(disk.folders.Move("records/upload.tmp", "records/b.xml"));
  disk.disk.PowerCut();
  EXPECT_TRUE(disk.disk.Content("archive/2024/01/a.xml")) << "the archived file was lost";
  EXPECT_TRUE(disk.disk.Content("records/b.xml"));
}

TEST(DurableFolders, ABatchIsDurableOnceCommittedAndHarmlessBefore) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "cut before the commit");
    Disk disk;
    DurableFolders::Batch listing(disk.folders);
    ASSERT_TRUE(listing.Move("records/a.xml", "archive/2024/01/a.xml"));
    if (committed) {
      ASSERT_TRUE(listing.Commit());
    }
    disk.disk.PowerCut();
    EXPECT_TRUE(disk.Kept("a.xml"));
    EXPECT_EQ(disk.disk.Content("archive/2024/01/a.xml").has_value(), committed);
  }
}

}  // namespace
}  // namespace velmora
