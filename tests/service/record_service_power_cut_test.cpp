// The record paths on a simulated disk that forgets, at a power cut, whatever was never made
// durable. The power is cut after each call to the file system in turn (and once after the last),
// the service is started again on what is left (start-up clean-up, a listing), and the promises
// to the device and the front end are checked: what was answered as stored is stored whole; what
// was not is there whole or not at all; an earlier examination of the same name is never lost; a
// file being deleted is always in records/ or in the archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/fault_file_system.h"
#include "support/log_capture.h"

namespace velmora {
namespace {

using testing::FaultFileSystem;

constexpr std::int64_t kNowSeconds = 1705329000;  // 2024-01-15T14:30:00Z, mid-January anywhere
const std::string kName = "P-7-20240115143000000.xml";
const std::string kArchived = "archive/2024/01/" + kName;

std::string Document(int seconds) {
  return testing::MakeStoredEcgDocument({.patient_id = "P-7", .seconds = seconds, .rate_hz = 20});
}

RecordService::Options OptionsOn(FaultFileSystem& disk) {
  return RecordService::Options{
      .root = "",
      .clock = [] { return std::chrono::system_clock::from_time_t(kNowSeconds); },
      .file_system = &disk};
}

// A fresh disk with the service's folders, durable as start-up leaves them.
std::unique_ptr<FaultFileSystem> FreshDisk() {
  auto disk = std::make_unique<FaultFileSystem>(LocalTimeAt(kNowSeconds));
  disk->AddDurableFolder("records");
  disk->AddDurableFolder("archive");
  return disk;
}

// The service started again after the cut, as start-up does: stale uploads removed, then the
// front end's listing. Returns the names listed.
std::vector<std::string> Restart(FaultFileSystem& disk) {
  RecordService service(OptionsOn(disk));
  service.RemoveStaleUploads();
  auto listing = service.GetRecordsMetadata();
  EXPECT_TRUE(listing.has_value());
  std::vector<std::string> names;
  if (listing && *listing) {
    for (const Metadata& metadata : **listing) names.push_back(metadata.FileName);
  }
  return names;
}

// What a file holds, in few words: a failure then reads "the earlier", not a whole document.
std::string Describe(const std::optional<std::string>& content,
                     const std::vector<std::pair<std::string, std::string>>& known) {
  if (!content) return "absent";
  for (const auto& [name, bytes] : known) {
    if (*content == bytes) return name;
  }
  return "other content of " + std::to_string(content->size()) + " bytes";
}

struct UploadCase {
  const char* what;
  std::optional<std::string> earlier;  // a stored examination of the same name
};

TEST(RecordServicePowerCut, AnAnsweredUploadSurvivesACutAtAnyStep) {
  testing::LogCapture quiet;  // the failed calls' log lines are expected
  const std::string upload = Document(2);
  for (const UploadCase& example :
       {UploadCase{"first upload of its name", std::nullopt},
        UploadCase{"upload replacing an earlier examination", Document(1)}}) {
    for (std::size_t step = 0;; ++step) {
      SCOPED_TRACE(std::string(example.what) + ", power cut after " + std::to_string(step) +
                   " calls");
      auto disk = FreshDisk();
      if (example.earlier) disk->AddDurableFile("records/" + kName, *example.earlier);
      RecordService service(OptionsOn(*disk));
      disk->CutPowerAfter(step);
      const Status answered = service.PostRecord(upload);
      const bool ran_to_the_end = !disk->PowerFailed();
      disk->PowerCut();
      const std::vector<std::string> listed = Restart(*disk);

      const std::optional<std::string> stored = disk->Content("records/" + kName);
      const std::string found =
          Describe(stored, {{"the upload", upload}, {"the earlier", example.earlier.value_or("")}});
      if (answered) {
        EXPECT_EQ(found, "the upload") << "answered 200, then lost or damaged by the cut";
      } else if (example.earlier) {
        EXPECT_TRUE(found == "the earlier" || found == "the upload") << found;
      } else {
        EXPECT_TRUE(found == "absent" || found == "the upload") << found;
      }
      const std::vector<std::string> expected_names =
          stored ? std::vector<std::string>{kName} : std::vector<std::string>{};
      EXPECT_EQ(disk->Names("records"), expected_names) << "a temporary file was left";
      EXPECT_EQ(listed, expected_names);
      if (ran_to_the_end) {
        EXPECT_TRUE(answered) << answered.error().message;
        break;
      }
    }
  }
}

TEST(RecordServicePowerCut, ADeletionNeverLosesTheFile) {
  testing::LogCapture quiet;
  const std::string stored = Document(1);
  for (const bool month_exists : {false, true}) {
    for (std::size_t step = 0;; ++step) {
      SCOPED_TRACE(std::string(month_exists ? "month folder present" : "first of its month") +
                   ", power cut after " + std::to_string(step) + " calls");
      auto disk = FreshDisk();
      if (month_exists) disk->AddDurableFolder("archive/2024/01");
      disk->AddDurableFile("records/" + kName, stored);
      RecordService service(OptionsOn(*disk));
      disk->CutPowerAfter(step);
      const Status deleted = service.DeleteRecord(kName);
      const bool ran_to_the_end = !disk->PowerFailed();
      disk->PowerCut();
      const std::vector<std::string> listed = Restart(*disk);

      const std::optional<std::string> in_records = disk->Content("records/" + kName);
      const std::optional<std::string> in_archive = disk->Content(kArchived);
      const std::string archived = Describe(in_archive, {{"whole", stored}});
      const std::string kept = Describe(in_records, {{"whole", stored}});
      if (deleted) {
        EXPECT_EQ(archived, "whole")
            << "answered as deleted, then not in the archive after the cut";
      } else {
        EXPECT_TRUE(archived == "whole" || kept == "whole")
            << "archived: " << archived << ", in records: " << kept;
      }
      EXPECT_EQ(std::ranges::count(listed, kName), in_records ? 1 : 0);
      if (ran_to_the_end) {
        EXPECT_TRUE(deleted) << deleted.error().message;
        EXPECT_FALSE(in_records.has_value());
        break;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
