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
const std::string kName = testing::StoredFileName("P-7");
const std::string kArchived = "archive/2024/01/" + kName;

std::string Document(int seconds) {
  return testing::MakeStoredEcgDocument({.patient_id = "P-7", .seconds = seconds, .rate_hz = 20});
}

RecordService::Options OptionsOn(FaultFileSystem& disk) {
  return RecordService::Options{
      .root = "",
      .clock = [] { return std::chrono::system_clock::from_time_t(kNowSeconds); },
      .file_system = disk};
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

// How the archive stands when the deletion begins. A folder that exists is not yet durable until
// its parent was synced after it was made: a listing running beside the deletion may have made it
// a moment ago, or an earlier deletion may have made it and failed to sync its parent.
struct ArchiveBefore {
  const char* what;
  void (*arrange)(FaultFileSystem& disk, RecordService& service);
};

const ArchiveBefore kArchiveStates[] = {
    {"first of its month", [](FaultFileSystem&, RecordService&) {}},
    {"month folder durable",
     [](FaultFileSystem& disk, RecordService&) { disk.AddDurableFolder("archive/2024/01"); }},
    {"year and month folders just made by a listing beside it",
     [](FaultFileSystem& disk, RecordService&) {
       ASSERT_TRUE(disk.MakeDirectory("archive/2024", 0777));
       ASSERT_TRUE(disk.MakeDirectory("archive/2024/01", 0777));
     }},
    {"year folder left by a deletion whose sync of archive/ failed",
     [](FaultFileSystem& disk, RecordService& service) {
       disk.AddDurableFile("records/" + testing::StoredFileName("P-8"), Document(1));
       disk.FailNext(FaultFileSystem::Operation::kSyncDirectory, ErrorKind::kIo);
       ASSERT_FALSE(service.DeleteRecord(testing::StoredFileName("P-8")));
       ASSERT_EQ(disk.Names("archive"), std::vector<std::string>{"2024"});
     }},
};

TEST(RecordServicePowerCut, ADeletionNeverLosesTheFile) {
  testing::LogCapture quiet;
  const std::string stored = Document(1);
  for (const ArchiveBefore& before : kArchiveStates) {
    for (std::size_t step = 0;; ++step) {
      SCOPED_TRACE(std::string(before.what) + ", power cut after " + std::to_string(step) +
                   " calls");
      auto disk = FreshDisk();
      disk->AddDurableFile("records/" + kName, stored);
      RecordService service(OptionsOn(*disk));
      before.arrange(*disk, service);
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

// The day's first listing moves yesterday's files (two months' worth) to the archive. Cut at any
// step, every file is whole in records/ or in its month folder; once the listing has answered,
// every one is in the archive and gone from records/, though it synced each folder once, not once
// per file.
TEST(RecordServicePowerCut, AListingThatArchivesKeepsEveryFileAndSyncsEachFolderOnce) {
  testing::LogCapture quiet;
  constexpr int kPerMonth = 20;
  struct Yesterday {
    std::string name;
    std::string archived;
  };
  std::vector<Yesterday> files;
  const std::string content = Document(1);
  for (int i = 0; i < kPerMonth; ++i) {
    files.push_back({"D" + std::to_string(i) + "-20231231120000000.xml", "archive/2023/12/"});
    files.push_back({"J" + std::to_string(i) + "-20240114120000000.xml", "archive/2024/01/"});
  }
  auto arrange = [&] {
    auto disk = FreshDisk();
    for (const Yesterday& file : files) {
      disk->SetModificationTime(LocalTimeAt(
          file.archived == "archive/2023/12/" ? kNowSeconds - 15 * 86400 : kNowSeconds - 86400));
      disk->AddDurableFile("records/" + file.name, content);
    }
    disk->SetModificationTime(LocalTimeAt(kNowSeconds));
    disk->AddDurableFile("records/" + kName, content);
    return disk;
  };
  for (std::size_t step = 0;; ++step) {
    SCOPED_TRACE("power cut after " + std::to_string(step) + " calls");
    auto disk = arrange();
    RecordService service(OptionsOn(*disk));
    disk->CutPowerAfter(step);
    const std::size_t syncs_before = disk->Calls(FaultFileSystem::Operation::kSyncDirectory);
    const auto listing = service.GetRecordsMetadata();
    const bool ran_to_the_end = !disk->PowerFailed();
    const std::size_t syncs =
        disk->Calls(FaultFileSystem::Operation::kSyncDirectory) - syncs_before;
    disk->PowerCut();

    for (const Yesterday& file : files) {
      const bool in_records = disk->Content("records/" + file.name) == content;
      const bool in_archive = disk->Content(file.archived + file.name) == content;
      EXPECT_TRUE(in_records || in_archive) << file.name << " lost";
      if (ran_to_the_end) {
        EXPECT_TRUE(in_archive && !in_records) << file.name << " not archived once answered";
      }
    }
    EXPECT_EQ(Restart(*disk), std::vector<std::string>{kName});
    if (ran_to_the_end) {
      ASSERT_TRUE(listing && *listing);
      // Two new years and months (a sync of each parent), two month folders and records/.
      EXPECT_LE(syncs, 7u);
      break;
    }
  }
}

}  // namespace
}  // namespace velmora
