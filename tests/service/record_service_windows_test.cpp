// Intake on Windows, where a rename over a file fails while another program holds that file.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/real_file_system.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A reader that does not share deletion holds the stored examination for a moment, as a viewer or
// a virus scanner may: the upload waits for it instead of failing.
TEST(RecordIntakeWindows, UploadWaitsForAReaderThatHoldsTheFile) {
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  RecordService service(RecordService::Options{
      .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});
  const fs::path stored = dir / "records" / testing::StoredFileName("P-4");
  ASSERT_TRUE(service.PostRecord(
      testing::MakeStoredEcgDocument({.patient_id = "P-4", .seconds = 1, .rate_hz = 20})));

  HANDLE held = ::CreateFileW(stored.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread reader([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::CloseHandle(held);
  });
  const std::string second =
      testing::MakeStoredEcgDocument({.patient_id = "P-4", .seconds = 2, .rate_hz = 50});
  Status placed = service.PostRecord(second);
  reader.join();
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(testing::ReadFile(stored), second);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "records"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velmora
