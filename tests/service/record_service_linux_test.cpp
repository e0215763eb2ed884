// Intake under a failing write, made real with a file size limit, and listings held in the middle
// of a parse by a FIFO in records/ (Linux).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <set>

#include "base/real_file_system.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/held_file_linux.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(RecordIntake, FailedWriteKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  RecordService service(RecordService::Options{
      .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});
  const std::string first =
      testing::MakeStoredEcgDocument({.patient_id = "P-2", .seconds = 1, .rate_hz = 20});
  ASSERT_TRUE(service.PostRecord(first));

  // A file size limit below the document makes the write itself fail (EFBIG), as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::LogCapture log;
  const std::string second =
      testing::MakeStoredEcgDocument({.patient_id = "P-2", .seconds = 2, .rate_hz = 50});
  Status stored = service.PostRecord(second);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);

  ASSERT_FALSE(stored);
  EXPECT_EQ(log.Count("Can not write to file " + testing::StoredFileName("P-2") + ": "), 1);
  EXPECT_TRUE(testing::ReadFile(dir / "records" / testing::StoredFileName("P-2")) == first);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "records"), fs::directory_iterator()), 1);
}

template <typename T>
bool AnswersSoon(std::future<T>& answer) {
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

std::set<std::string> Listed(const Result<std::optional<std::vector<Metadata>>>& listing) {
  std::set<std::string> names;
  if (listing && *listing) {
    for (const Metadata& m : **listing) names.insert(m.FileName);
  }
  return names;
}

std::string SmallDocument(const std::string& patient) {
  return testing::MakeStoredEcgDocument({.patient_id = patient, .seconds = 1, .rate_hz = 20});
}

TEST(RecordListing, CachedRecordsAnswerSignalsAndDeletionsWhileAListingParses) {
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "archive");
  testing::WriteFile(dir / "records/A.xml", SmallDocument("A"));
  testing::WriteFile(dir / "records/B.xml", SmallDocument("B"));
  RecordService service(RecordService::Options{
      .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});
  ASSERT_EQ(Listed(service.GetRecordsMetadata()), (std::set<std::string>{"A.xml", "B.xml"}));

  testing::HeldFile held(dir / "records/SLOW.xml");
  auto listing = std::async(std::launch::async, [&] { return service.GetRecordsMetadata(); });
  ASSERT_TRUE(held.WaitForReader());

  auto signal = std::async(std::launch::async, [&] { return service.GetSignalDocument("A.xml"); });
  const bool signal_answered = AnswersSoon(signal);
  auto deletion = std::async(std::launch::async, [&] { return service.DeleteRecord("B.xml"); });
  const bool deletion_answered = AnswersSoon(deletion);
  held.Release(SmallDocument("SLOW"));

  EXPECT_TRUE(signal_answered);
  EXPECT_TRUE(deletion_answered);
  auto document = signal.get();
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_TRUE((*document)->starts_with("{\"I\":["));
  EXPECT_TRUE(deletion.get());
  EXPECT_EQ(Listed(listing.get()), (std::set<std::string>{"A.xml", "SLOW.xml"}));
  EXPECT_TRUE(fs::exists(dir / "records/A.xml"));
  EXPECT_FALSE(fs::exists(dir / "records/B.xml"));
}

TEST(RecordListing, RecordDeletedWhileItIsParsedIsNotCached) {
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "archive");
  testing::WriteFile(dir / "records/A.xml", SmallDocument("A"));
  RecordService service(RecordService::Options{
      .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});

  testing::HeldFile held(dir / "records/GONE.xml");
  auto listing = std::async(std::launch::async, [&] { return service.GetRecordsMetadata(); });
  ASSERT_TRUE(held.WaitForReader());
  // The parse has opened the file; the deletion moves it to the archive before the parse reads it.
  auto deletion = std::async(std::launch::async, [&] { return service.DeleteRecord("GONE.xml"); });
  const bool deletion_answered = AnswersSoon(deletion);
  held.Release(SmallDocument("GONE"));

  EXPECT_TRUE(deletion_answered);
  EXPECT_TRUE(deletion.get());
  EXPECT_EQ(Listed(listing.get()), (std::set<std::string>{"A.xml"}));
  auto signal = service.GetSignalDocument("GONE.xml");
  ASSERT_FALSE(signal);
  EXPECT_EQ(signal.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(Listed(service.GetRecordsMetadata()), (std::set<std::string>{"A.xml"}));
}

}  // namespace
}  // namespace velmora
