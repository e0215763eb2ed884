// The service's run between the manager's start and stop, on the real port kProductPort (hence the
// _exe_test name: CTest runs it alone with the other users of that port).
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include "base/product.h"
#include "base/real_file_system.h"
#include "support/free_product_port.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One connection attempt, no waiting: does something listen on the port right now?
bool PortAcceptsNow() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), kProductPort}, error);
  return !error;
}

// The run works in the current folder, as the service does in its data folder.
class LifecycleTest : public testing::OnFreeProductPort<> {
 protected:
  void SetUp() override {
    OnFreeProductPort::SetUp();
    if (HasFatalFailure()) return;
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    if (!previous_.empty()) fs::current_path(previous_);
  }

  testing::TempDir dir_;
  fs::path previous_;
  testing::LogCapture log_;
  RecordService service_{
      RecordService::Options{.root = "", .clock = SystemNow, .file_system = RealFileSystem()}};
};

TEST_F(LifecycleTest, ReportsRunningOnceThePortIsOwnedAndStopsCleanlyWithoutALogLine) {
  Lifecycle run(service_);
  std::promise<bool> port_owned_when_reported;
  auto result = std::async(std::launch::async, [&] {
    return run.Run([&] { port_owned_when_reported.set_value(PortAcceptsNow()); });
  });
  EXPECT_TRUE(port_owned_when_reported.get_future().get());
  for (const char* folder : {"logs", "records", "archive"}) EXPECT_TRUE(fs::is_directory(folder));
  testing::HttpConnection client(kProductPort);
  EXPECT_EQ(client.Request("GET", "/ping").body, "pong");

  run.RequestStop();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_FALSE(PortAcceptsNow());
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(LifecycleTest, AFailedStartLogsItsLineAndReturnsNonZeroWithoutReportingRunning) {
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"port taken", "Server failed to start: "},
      // A removed working folder refuses new entries, whoever the process runs as.
      {"folder cannot be made", "Can not create directory logs: "},
  };
  for (const Case& c : cases) {
    log_.Clear();
    boost::asio::io_context io;
    std::optional<boost::asio::ip::tcp::acceptor> other;
    std::optional<testing::TempDir> doomed;
    if (std::string_view(c.name) == "port taken") {
      other.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), kProductPort));
    } else {
      doomed.emplace();
      fs::current_path(doomed->path());
      fs::remove(doomed->path());
    }
    bool reported = false;
    Lifecycle run(service_);
    EXPECT_EQ(run.Run([&] { reported = true; }), 1) << c.name;
    fs::current_path(dir_.path());
    EXPECT_FALSE(reported) << c.name;
    EXPECT_EQ(log_.Count(c.line), 1) << c.name;
    EXPECT_EQ(log_.Messages().size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace velmora
