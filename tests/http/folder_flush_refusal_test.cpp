// Uploads and deletions on a volume that refuses folder flushes, as Windows may (flushing a folder
// is not a documented call there, and some volumes answer access denied, invalid function or not
// supported): the examination is stored and answered 200, and the refusal is logged once in the
// process, with its reason. A failing disk still fails the upload. Served through the routes on a
// simulated disk, which gives the refusal that only a real Windows volume gives.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/http_server.h"
#include "support/ecg_document.h"
#include "support/fault_file_system.h"
#include "support/log_capture.h"
#include "support/whole_request.h"

namespace velmora::http {
namespace {

using testing::FaultFileSystem;
using Operation = FaultFileSystem::Operation;

constexpr std::int64_t kNowSeconds = 1705329000;  // 2024-01-15T14:30:00Z
const std::string kName = testing::StoredFileName("P-9");
const std::string kRefusalLine = "Folder flush refused, relying on write-through renames: ";

// A service on its own simulated disk, with the folders that start-up leaves.
struct Workstation {
  Workstation() {
    disk.AddDurableFolder("records");
    disk.AddDurableFolder("archive");
  }
  Response Serve(std::string method, std::string path, std::string query, std::string body) {
    std::optional<Response> response = testing::ServeWholeRequest(
        dispatch,
        Request{std::move(method), std::move(path), std::move(query), {}, std::move(body)});
    if (!response) ADD_FAILURE() << "unanswered";
    return response.value_or(Response());
  }
  FaultFileSystem disk{LocalTimeAt(kNowSeconds)};
  RecordService service{RecordService::Options{
      .root = "",
      .clock = [] { return std::chrono::system_clock::from_time_t(kNowSeconds); },
      .file_system = disk}};
  Dispatcher dispatch = BuildServiceRoutes(service);
};

// The system's own words for each refusal, as they end the error's message.
const std::vector<std::string> kRefusals = {"Access is denied.", "Incorrect function.",
                                            "The request is not supported."};

// One test, not one per refusal: the line is written once per process, so the second and third
// refusals must be served without a line of their own.
TEST(FolderFlushRefusal, EachRefusalStoresTheUploadAndTheProcessLogsItOnce) {
  testing::LogCapture log;
  const std::string document =
      testing::MakeStoredEcgDocument({.patient_id = "P-9", .seconds = 1, .rate_hz = 20});
  for (const std::string& refusal : kRefusals) {
    SCOPED_TRACE(refusal);
    Workstation workstation;
    workstation.disk.FailNext(Operation::kSyncDirectory, ErrorKind::kNotSupported, 1000, refusal);
    const Response response = workstation.Serve("POST", "/SCS/SCSServlet", "", document);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_TRUE(workstation.disk.Content("records/" + kName) == document);
  }
  EXPECT_EQ(log.Count(kRefusalLine), 1);
  const std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u) << "only the refusal is logged";
  EXPECT_TRUE(messages[0].ends_with(": " + kRefusals[0])) << messages[0];

  // A deletion into a new year and month folder, whose parents' syncs are refused too.
  Workstation workstation;
  workstation.disk.AddDurableFile("records/" + kName, document);
  ASSERT_EQ(workstation.Serve("GET", "/records", "", "").status, 200);
  workstation.disk.FailNext(Operation::kSyncDirectory, ErrorKind::kNotSupported, 1000,
                            kRefusals[1]);
  EXPECT_EQ(workstation.Serve("DELETE", "/records", "filename=" + kName, "").status, 200);
  EXPECT_TRUE(workstation.disk.Content("archive/2024/01/" + kName) == document);
  EXPECT_EQ(workstation.disk.Names("records"), std::vector<std::string>{});
  EXPECT_EQ(log.Messages().size(), 1u) << "a refusal of the archive's syncs logged again";
}

TEST(FolderFlushRefusal, AFailingDiskStillFailsTheUpload) {
  testing::LogCapture log;
  Workstation workstation;
  workstation.disk.FailNext(Operation::kSyncDirectory, ErrorKind::kIo, 1, "Input/output error");
  const Response response = workstation.Serve(
      "POST", "/SCS/SCSServlet", "",
      testing::MakeStoredEcgDocument({.patient_id = "P-9", .seconds = 1, .rate_hz = 20}));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(log.Count("Can not write to file " + kName + ": "), 1);
  EXPECT_EQ(log.Count(kRefusalLine), 0);
}

}  // namespace
}  // namespace velmora::http
