// A listing that parses many files at once: the answer, the cache and the log lines are those of
// parsing one file after another, each stale file is parsed once, and listings, deletions and
// signal lookups running at the same time still see a consistent cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/real_file_system.h"
#include "base/time.h"
#include "service/file_time.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/signal_document.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// A parseable document whose patient and lead length tell which version of a file was parsed.
std::string Document(const std::string& patient, int rate_hz = 20) {
  return testing::MakeStoredEcgDocument({.patient_id = patient, .seconds = 1, .rate_hz = rate_hz});
}

const std::string kUndecodable = "<ecgexam><patdata>";
const std::string kElevenLeads = testing::MakeStoredEcgDocument(
    {.seconds = 1,
     .rate_hz = 20,
     .labels = {"I", "II", "III", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5"}});

// One entry of a listing's answer, as the test compares it.
struct Listed {
  std::string name;
  std::string patient;
  ZonedTime time;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& listed, std::ostream* out) {
  *out << listed.name << " (" << listed.patient << ", " << listed.time.unix_seconds << "s)";
}

class RecordServiceParallelTest : public ::testing::Test {
 protected:
  RecordServiceParallelTest() {
    fs::create_directories(dir_ / "records");
    fs::create_directories(dir_ / "archive");
  }

  RecordService& Service() {
    if (!service_) {
      service_ = std::make_unique<RecordService>(RecordService::Options{
          .root = dir_.str(),
          .clock = [this] { return system_clock::time_point(system_clock::duration(now_.load())); },
          .file_system = RealFileSystem()});
    }
    return *service_;
  }

  // Writes records/<name> with a file time of `when` (later than its creation).
  void Put(const std::string& name, const std::string& content, system_clock::time_point when) {
    testing::WriteFile(dir_ / "records" / name, content);
    fs::last_write_time(dir_ / "records" / name, std::chrono::file_clock::from_sys(when));
  }

  std::string Path(const std::string& name) const { return dir_.str() + "/records/" + name; }

  std::vector<Listed> List() {
    auto listing = Service().GetRecordsMetadata();
    EXPECT_TRUE(listing.has_value());
    std::vector<Listed> listed;
    if (listing && *listing) {
      for (const Metadata& m : **listing)
        listed.push_back({m.FileName, m.PatientName, m.ModificationTime});
    }
    return listed;
  }

  testing::TempDir dir_;
  std::atomic<system_clock::rep> now_{system_clock::now().time_since_epoch().count()};
  std::unique_ptr<RecordService> service_;
};

TEST_F(RecordServiceParallelTest, ManyStaleFilesGiveTheAnswerOfOneAtATime) {
  testing::LogCapture log;
  // Distinct whole-second file times on the morning two days ahead: the later of creation and
  // modification, and one order for the answer. The clock moves there before the second listing,
  // so "old.xml", written now, then belongs to an earlier day, while every other file, up to an
  // hour later, still belongs to that morning's day whatever the hour the test runs at.
  const auto base =
      system_clock::from_time_t(
          LocalStartOfDay(LocalTimeAt(system_clock::now() + std::chrono::hours(48))).unix_seconds) +
      std::chrono::hours(8);
  constexpr int kCached = 48;
  for (int i = 0; i < kCached; ++i) {
    Put("G" + std::to_string(i) + ".xml", Document("G" + std::to_string(i)), base + seconds(i));
  }
  testing::WriteFile(dir_ / "records/old.xml", Document("OLD"));
  const ZonedTime old_time = *getFileCreationOrModTime(Path("old.xml"), RealFileSystem());
  ASSERT_EQ(List().size(), kCached + 1u);

  std::vector<Listed> expected = {{"old.xml", "OLD", old_time}};
  std::set<std::string> failing;
  for (int i = 0; i < kCached; ++i) {
    const std::string name = "G" + std::to_string(i) + ".xml";
    switch (i % 4) {
      case 0:  // new content under the same file time: the cached record stands, no parse
        Put(name, Document("X" + std::to_string(i), 40), base + seconds(i));
        expected.push_back({name, "G" + std::to_string(i), LocalTimeAt(base + seconds(i))});
        break;
      case 1:  // new content and time
        Put(name, Document("C" + std::to_string(i), 40), base + seconds(1000 + i));
        expected.push_back({name, "C" + std::to_string(i), LocalTimeAt(base + seconds(1000 + i))});
        break;
      case 2:  // replaced by a file that does not parse: the entry leaves the cache
        Put(name, i % 8 == 2 ? kUndecodable : kElevenLeads, base + seconds(1000 + i));
        failing.insert(name);
        break;
      default:  // untouched
        expected.push_back({name, "G" + std::to_string(i), LocalTimeAt(base + seconds(i))});
    }
  }
  for (int j = 0; j < 16; ++j) {
    const std::string name = "N" + std::to_string(j) + ".xml";
    Put(name, Document("N" + std::to_string(j)), base + seconds(2000 + j));
    expected.push_back({name, "N" + std::to_string(j), LocalTimeAt(base + seconds(2000 + j))});
  }
  for (int j = 0; j < 8; ++j) {
    const std::string name = "B" + std::to_string(j) + ".xml";
    Put(name, j % 2 ? kUndecodable : kElevenLeads, base + seconds(3000 + j));
    failing.insert(name);
  }
  std::sort(expected.begin(), expected.end(),
            [](const Listed& a, const Listed& b) { return a.time > b.time; });

  now_ = system_clock::time_point(base + std::chrono::hours(1)).time_since_epoch().count();
  log.Clear();
  // "old.xml" is archived by this listing and, compared with the scan taken before, still answered.
  EXPECT_EQ(List(), expected);
  EXPECT_FALSE(fs::exists(dir_ / "records/old.xml"));
  EXPECT_TRUE(std::any_of(
      fs::recursive_directory_iterator(dir_ / "archive"), fs::recursive_directory_iterator(),
      [](const fs::directory_entry& e) { return e.path().filename() == "old.xml"; }));

  // Each failing file was parsed exactly once: one line of the parser where it logs one, and one
  // line of the cache, each whole.
  std::size_t undecodable_files = 0;
  for (const std::string& name : failing) {
    SCOPED_TRACE(name);
    EXPECT_EQ(log.Count("Processing file " + name + " failed: "), 1);
    const bool undecodable = testing::ReadFile(dir_ / "records" / name) == kUndecodable;
    undecodable_files += undecodable;
    EXPECT_EQ(log.Count("Can not parse XML in file " + Path(name) + ": "), undecodable ? 1 : 0);
    if (!undecodable) {
      EXPECT_EQ(log.Count("Processing file " + name + " failed: XML file must contain 12 leads"),
                1);
    }
    EXPECT_FALSE(Service().GetSignalDocument(name));
  }
  EXPECT_EQ(log.Messages().size(), failing.size() + undecodable_files);

  // The cache holds what the answer shows: the new leads where a file changed, the old where not.
  for (const Listed& listed : expected) {
    SCOPED_TRACE(listed.name);
    auto signal = Service().GetSignalDocument(listed.name);
    ASSERT_TRUE(signal);
    EXPECT_EQ(testing::LeadSampleCount(**signal, "V6"),
              listed.patient.starts_with("C") ? 40u : 20u);
  }

  // Nothing changed since: no file is parsed but those that failed, and the archived file is gone.
  log.Clear();
  expected.erase(std::find_if(expected.begin(), expected.end(),
                              [](const Listed& l) { return l.name == "old.xml"; }));
  EXPECT_EQ(List(), expected);
  for (const std::string& name : failing) {
    EXPECT_EQ(log.Count("Processing file " + name + " failed: "), 1) << name;
  }
}

// Listings, deletions and signal lookups at once, while the first listings parse every file: each
// answer is whole and ordered, each listing parses each failing file once, and at the end the
// cache holds exactly the files that were not deleted.
TEST(RecordServiceConcurrency, ListingsDeletionsAndSignalsInterleave) {
  testing::LogCapture log;
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "archive");
  const auto base = std::chrono::floor<seconds>(system_clock::now() + std::chrono::hours(1));
  constexpr int kFiles = 60;
  constexpr int kFailing = 6;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles + kFailing; ++i) {
    names.push_back((i < kFiles ? "R" : "F") + std::to_string(i) + ".xml");
    testing::WriteFile(dir / "records" / names.back(),
                       i < kFiles ? Document("R" + std::to_string(i)) : kUndecodable);
    fs::last_write_time(dir / "records" / names.back(),
                        std::chrono::file_clock::from_sys(base + seconds(i)));
  }
  RecordService service(RecordService::Options{
      .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});

  constexpr int kListers = 2;
  constexpr int kListingsEach = 4;
  std::atomic<int> listers_running{kListers};
  std::atomic<int> bad_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kListers; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < kListingsEach; ++n) {
        auto listing = service.GetRecordsMetadata();
        if (!listing || !*listing) {
          ++bad_answers;
          continue;
        }
        std::set<std::string> seen;
        const std::vector<Metadata>& records = **listing;
        for (std::size_t i = 0; i < records.size(); ++i) {
          const Metadata& m = records[i];
          const bool ordered = i == 0 || !(records[i - 1].ModificationTime < m.ModificationTime);
          if (!seen.insert(m.FileName).second || !m.FileName.starts_with("R") || !ordered ||
              m.PatientName + ".xml" != m.FileName) {
            ++bad_answers;
          }
        }
      }
      --listers_running;
    });
  }
  std::set<std::string> deleted;
  for (int i = 0; i < kFiles; i += 6) deleted.insert(names[i]);
  threads.emplace_back([&] {
    for (const std::string& name : deleted) {
      (void)service.DeleteRecord(name);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    while (listers_running > 0) {
      for (int i = 0; i < kFiles; ++i) {
        auto signal = service.GetSignalDocument(names[i]);
        if (signal && testing::LeadSampleCount(**signal, "I") != 20u) ++bad_answers;
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad_answers, 0);

  auto last = service.GetRecordsMetadata();
  ASSERT_TRUE(last && *last);
  std::set<std::string> listed;
  for (const Metadata& m : **last) listed.insert(m.FileName);
  std::set<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    if (!deleted.contains(names[i])) expected.insert(names[i]);
  }
  EXPECT_EQ(listed, expected);
  for (const std::string& name : deleted) EXPECT_FALSE(service.GetSignalDocument(name)) << name;
  for (int i = kFiles; i < kFiles + kFailing; ++i) {
    EXPECT_EQ(log.Count("Processing file " + names[i] + " failed: "), kListers * kListingsEach + 1)
        << names[i];
  }
}

}  // namespace
}  // namespace velmora
