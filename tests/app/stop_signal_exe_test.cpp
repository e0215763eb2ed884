// The real executable, run by hand or by a unit file, stops in order on SIGTERM or SIGINT: it stops
// accepting, closes idle connections, answers the request in flight with "Connection: close",
// stores its upload whole and exits with status 0, writing nothing. A stop only stops (the
// process's set-up is not done again), and it always ends, even with a handler that never returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/lifecycle.h"
#include "base/product.h"
#include "support/ecg_document.h"
#include "support/free_product_port.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;

class StopSignal : public testing::OnFreeProductPort<::testing::TestWithParam<int>> {};

TEST_P(StopSignal, StopsAcceptingAnswersTheUploadInFlightAndExitsZero) {
  testing::TempDir dir;
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));

  testing::HttpConnection idle(kProductPort);
  ASSERT_EQ(idle.Request("GET", "/ping").body, "pong");
  // An upload whose body is half sent when the signal comes.
  const std::string document = testing::MakeStoredEcgDocument({.patient_id = "SIGNAL"});
  const std::size_t half = document.size() / 2;
  testing::HttpConnection upload(kProductPort);
  upload.SendRaw("POST /SCS/SCSServlet HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 std::to_string(document.size()) + "\r\n\r\n" + document.substr(0, half));
  std::this_thread::sleep_for(100ms);  // the request is under way

  ASSERT_EQ(::kill(service.pid(), GetParam()), 0);
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_FALSE(testing::WaitForListener(kProductPort, 200ms)) << "still accepting";
  EXPECT_FALSE(service.WaitForExit(100ms).has_value()) << "left the upload in flight";

  upload.SendRaw(document.substr(half));
  const auto reply = upload.ReadReply();
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.Get("Connection"), "close");
  EXPECT_EQ(service.WaitForExit(15s), 0);
  EXPECT_EQ(ReadFile(dir / "records" / testing::StoredFileName("SIGNAL")), document);
  EXPECT_FALSE(fs::exists(dir / "logs/velmora.log"));
  EXPECT_EQ(ReadFile(dir / "output"), "");
}

// The open-file limit the service raised at its start is lowered from outside; a stop leaves it as
// it is, since the process's one-time set-up does not run again.
TEST(StopOnlyStops, TheSetUpIsNotDoneAgain) {
  testing::TempDir dir;
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  rlimit raised{};
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &raised), 0);
  rlimit lowered = raised;
  lowered.rlim_cur = 512;
  ASSERT_GT(raised.rlim_cur, lowered.rlim_cur) << "the service raised no limit";
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  // An upload in flight keeps the process stopping while the limit is read.
  testing::HttpConnection upload(kProductPort);
  upload.SendRaw("POST /SCS/SCSServlet HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n<a>");
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
  std::this_thread::sleep_for(300ms);
  rlimit after{};
  ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &after), 0);
  EXPECT_EQ(after.rlim_cur, lowered.rlim_cur);
  upload.SendRaw("</a>   ");
  EXPECT_EQ(upload.ReadReply().Get("Connection"), "close");
  EXPECT_EQ(service.WaitForExit(15s), 0);
}

// A listing that never returns: its parse reads an examination that is a FIFO the test keeps open
// without writing, as a read from a hung volume would hang. The stop gives it the grace and then
// ends the process anyway, with status 0 and one log line; what was stored before stays whole.
TEST(StopAlwaysEnds, AHandlerThatNeverReturnsDoesNotKeepTheProcess) {
  testing::TempDir dir;
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  const std::string document = testing::MakeStoredEcgDocument({.patient_id = "EARLIER"});
  testing::HttpConnection client(kProductPort);
  ASSERT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, document).status, 200);

  const fs::path held = dir / "records" / testing::StoredFileName("HELD");
  ASSERT_EQ(::mkfifo(held.c_str(), 0666), 0);
  testing::HttpConnection listing(kProductPort);
  listing.SendRaw("GET /records HTTP/1.1\r\nHost: x\r\n\r\n");
  int writer = -1;  // opens once the listing has opened the file for reading
  for (int i = 0; i < 2000 && writer < 0; ++i) {
    writer = ::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(writer, 0) << "the listing never opened " << held;

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
  const auto status = service.WaitForExit(kStopDeadline + 5s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ::close(writer);
  ASSERT_TRUE(status.has_value()) << "still running " << (kStopDeadline + 5s).count()
                                  << " ms after the signal";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(took, kStopGrace);
  EXPECT_LE(took, kStopDeadline + 1s);
  EXPECT_EQ(ReadFile(dir / "records" / testing::StoredFileName("EARLIER")), document);
  const std::string log = ReadFile(dir / "logs/velmora.log");
  const auto deadline_seconds = std::chrono::ceil<std::chrono::seconds>(kStopDeadline);
  EXPECT_NE(log.find(" Stop took longer than " + std::to_string(deadline_seconds.count()) +
                     " s: ending with requests still running\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

}  // namespace
}  // namespace velmora
