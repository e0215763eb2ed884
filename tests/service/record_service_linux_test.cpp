// Intake under a failing write, made real with a file size limit (Linux).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(RecordIntake, FailedWriteKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  RecordService service(
      RecordService::Options{.root = dir.str(), .clock = SystemNow});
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
  EXPECT_EQ(log.Count("Can not write to file P-2-20240115143000000.xml: "), 1);
  EXPECT_TRUE(testing::ReadFile(dir / "records/P-2-20240115143000000.xml") == first);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "records"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora
