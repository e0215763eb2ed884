// The real executable, run by hand or by a unit file, stops in order on SIGTERM or SIGINT: it stops
// accepting, closes idle connections, answers the request in flight with "Connection: close",
// stores its upload whole and exits with status 0, writing nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/ecg_document.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;

constexpr std::uint16_t kPort = 8080;

class StopSignal : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::WaitForListener(kPort, 50ms)) << "port 8080 is already in use";
  }
};

TEST_P(StopSignal, StopsAcceptingAnswersTheUploadInFlightAndExitsZero) {
  testing::TempDir dir;
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kPort, 10s));

  testing::HttpConnection idle(kPort);
  ASSERT_EQ(idle.Request("GET", "/ping").body, "pong");
  // An upload whose body is half sent when the signal comes.
  const std::string document = testing::MakeStoredEcgDocument({.patient_id = "SIGNAL"});
  const std::size_t half = document.size() / 2;
  testing::HttpConnection upload(kPort);
  upload.SendRaw("POST /SCS/SCSServlet HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 std::to_string(document.size()) + "\r\n\r\n" + document.substr(0, half));
  std::this_thread::sleep_for(100ms);  // the request is under way

  ASSERT_EQ(::kill(service.pid(), GetParam()), 0);
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_FALSE(testing::WaitForListener(kPort, 200ms)) << "still accepting";
  EXPECT_FALSE(service.WaitForExit(100ms).has_value()) << "left the upload in flight";

  upload.SendRaw(document.substr(half));
  const auto reply = upload.ReadReply();
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.Get("Connection"), "close");
  EXPECT_EQ(service.WaitForExit(15s), 0);
  EXPECT_EQ(ReadFile(dir / "records/SIGNAL-20240115143000000.xml"), document);
  EXPECT_FALSE(fs::exists(dir / "logs/velmora.log"));
  EXPECT_EQ(ReadFile(dir / "output"), "");
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
}  // namespace velmora
