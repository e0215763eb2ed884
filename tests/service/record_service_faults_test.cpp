// The record paths under failures that only a real disk or Windows gives (a full disk, a failed
// sync, a file that another program holds), injected through a simulated file system so that
// they run on every platform.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/fault_file_system.h"
#include "support/log_capture.h"

namespace velmora {
namespace {

using testing::FaultFileSystem;
using Operation = FaultFileSystem::Operation;

constexpr std::int64_t kNowSeconds = 1705329000;  // 2024-01-15T14:30:00Z
const std::string kName = testing::StoredFileName("P-5");

std::string Document(int seconds) {
  return testing::MakeStoredEcgDocument({.patient_id = "P-5", .seconds = seconds, .rate_hz = 20});
}

class RecordServiceFaultsTest : public ::testing::Test {
 protected:
  RecordServiceFaultsTest() {
    disk_.AddDurableFolder("records");
    disk_.AddDurableFolder("archive");
  }

  RecordService& Service() { return service_; }

  std::vector<std::string> Listed() {
    auto listing = service_.GetRecordsMetadata();
    EXPECT_TRUE(listing.has_value());
    std::vector<std::string> names;
    if (listing && *listing) {
      for (const Metadata& metadata : **listing) names.push_back(metadata.FileName);
    }
    return names;
  }

  FaultFileSystem disk_{LocalTimeAt(kNowSeconds)};
  RecordService service_{RecordService::Options{
      .root = "",
      .clock = [] { return std::chrono::system_clock::from_time_t(kNowSeconds); },
      .file_system = disk_}};
  testing::LogCapture log_;
};

struct IntakeFailure {
  Operation operation;
  const char* log_prefix;
  bool upload_in_place;  // the failure came after the rename
};

TEST_F(RecordServiceFaultsTest, EachFailingStepOfAnUploadIsAFailedUploadThatHarmsNothing) {
  const std::string earlier = Document(1);
  const std::string upload = Document(2);
  for (const IntakeFailure& failure : {
           IntakeFailure{Operation::kOpenFile, "Can not create file ", false},
           IntakeFailure{Operation::kWrite, "Can not write to file ", false},
           IntakeFailure{Operation::kSync, "Can not write to file ", false},
           IntakeFailure{Operation::kClose, "Can not write to file ", false},
           IntakeFailure{Operation::kRename, "Can not create file ", false},
           IntakeFailure{Operation::kSyncDirectory, "Can not write to file ", true},
       }) {
    SCOPED_TRACE(failure.log_prefix + std::to_string(static_cast<int>(failure.operation)));
    disk_.AddDurableFile("records/" + kName, earlier);
    log_.Clear();
    disk_.FailNext(failure.operation, ErrorKind::kIo);

    const Status stored = Service().PostRecord(upload);

    ASSERT_FALSE(stored);
    EXPECT_EQ(log_.Count(failure.log_prefix + kName + ": "), 1);
    EXPECT_TRUE(disk_.Content("records/" + kName) == (failure.upload_in_place ? upload : earlier));
    EXPECT_EQ(disk_.Names("records"), std::vector<std::string>{kName}) << "temporary file left";
  }
}

// Windows refuses a rename over a file that a reader holds without sharing deletion; such holds
// pass, and the upload waits for them.
TEST_F(RecordServiceFaultsTest, AnUploadWaitsForAHeldFileAndGivesUpWhenTheHoldLasts) {
  const std::string earlier = Document(1);
  disk_.AddDurableFile("records/" + kName, earlier);
  disk_.FailNext(Operation::kRename, ErrorKind::kBusy, 3);
  const std::string upload = Document(2);
  const Status placed = Service().PostRecord(upload);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_TRUE(disk_.Content("records/" + kName) == upload);

  disk_.FailNext(Operation::kRename, ErrorKind::kBusy, 1000);
  const auto start = std::chrono::steady_clock::now();
  const Status refused = Service().PostRecord(Document(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(log_.Count("Can not create file " + kName + ": "), 1);
  EXPECT_TRUE(disk_.Content("records/" + kName) == upload);
  EXPECT_EQ(disk_.Names("records"), std::vector<std::string>{kName});
}

// A failure that waiting does not mend is not retried.
TEST_F(RecordServiceFaultsTest, ARenameRefusedForGoodIsTriedOnce) {
  disk_.FailNext(Operation::kRename, ErrorKind::kIo, 1);
  const std::size_t before = disk_.Calls();
  ASSERT_FALSE(Service().PostRecord(Document(1)));
  // create, write, sync, close, the one rename and the removal of the temporary file
  EXPECT_EQ(disk_.Calls() - before, 6u);
}

TEST_F(RecordServiceFaultsTest, AFileHeldWhileTheListingReadsItIsListedNextTime) {
  disk_.AddDurableFile("records/" + kName, Document(1));
  disk_.FailNext(Operation::kRead, ErrorKind::kBusy);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(log_.Count("Can not read file records/" + kName + ": "), 1);
  EXPECT_EQ(Listed(), std::vector<std::string>{kName});
}

struct DeletionFailure {
  Operation operation;
  ErrorKind kind;
  const char* log_prefix;
};

TEST_F(RecordServiceFaultsTest, AFailedDeletionIsReportedAndTheRecordStaysListed) {
  const std::string stored = Document(1);
  for (const DeletionFailure& failure : {
           // The first deletion makes the year folder, whose entry in archive/ is synced first.
           DeletionFailure{Operation::kSyncDirectory, ErrorKind::kIo, "Can not create directory: "},
           DeletionFailure{Operation::kRename, ErrorKind::kBusy, "Can not move file "},
       }) {
    SCOPED_TRACE(failure.log_prefix);
    disk_.AddDurableFile("records/" + kName, stored);
    ASSERT_EQ(Listed(), std::vector<std::string>{kName});
    log_.Clear();
    disk_.FailNext(failure.operation, failure.kind);
    EXPECT_FALSE(Service().DeleteRecord(kName));
    EXPECT_EQ(log_.Count(failure.log_prefix), 1);
    EXPECT_TRUE(disk_.Content("records/" + kName) == stored);
    EXPECT_EQ(Listed(), std::vector<std::string>{kName});
  }
}

}  // namespace
}  // namespace velmora
