// The log as the real executable meets trouble with it: a standard error that nobody reads or
// whose reader has gone, and a log file that refuses every line. None of it may end the service,
// keep a failed start from ending, or lose the counts at an orderly stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <regex>
#include <string>

#include "base/product.h"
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

class LogTrouble : public testing::OnFreeProductPort<> {};

// A pipe for the child's standard error; the test keeps or closes its ends.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read_end >= 0) ::close(std::exchange(read_end, -1));
  }
  void CloseWrite() {
    if (write_end >= 0) ::close(std::exchange(write_end, -1));
  }
  // Fills the pipe until a write would block, as when its reader stopped reading.
  void Fill() {
    const int flags = ::fcntl(write_end, F_GETFL);
    ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(write_end, block.data(), block.size()) > 0) {
    }
    // Partial room for a last few bytes is filled too.
    while (::write(write_end, "x", 1) > 0) {
    }
    ::fcntl(write_end, F_SETFL, flags);  // the child's writes block
  }
};

// Writes from a page of a foreign origin, each refused with a line that the log file cannot take.
void SendRefusals(testing::HttpConnection& client, const char* origin, int count) {
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {{"Origin", origin}}, "<x/>").status, 403);
  }
}

// A failed start must end (exit status 1, the line in the log file) although its alert cannot
// reach standard error: the pipe is full and nobody reads it.
TEST_F(LogTrouble, FailedStartEndsThoughStandardErrorBlocks) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io,
                                       {boost::asio::ip::make_address("127.0.0.1"), kProductPort});
  testing::TempDir dir;
  Pipe error;
  ASSERT_GE(error.read_end, 0);
  error.Fill();
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string(), error.write_end);
  // Generous, for a loaded machine: what is tested is that it ends at all, where it would hang
  // for as long as the pipe stays full.
  EXPECT_EQ(service.WaitForExit(60s), 1);
  const std::string log = ReadFile(dir / "logs/velmora.log");
  EXPECT_NE(log.find(" Server failed to start: "), std::string::npos) << log;
}

// With the log file refusing every line and standard error a pipe whose reader has gone, every
// line that falls back to standard error fails (SIGPIPE, unless ignored, ends the process): the
// service answers on.
TEST_F(LogTrouble, ServesOnWithStandardErrorClosedAndTheLogFileFailing) {
  testing::TempDir dir;
  testing::WriteFile(dir / "logs", "a file where the log folder should be");
  Pipe error;
  ASSERT_GE(error.read_end, 0);
  error.CloseRead();
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string(), error.write_end);
  error.CloseWrite();
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  {
    testing::HttpConnection client(kProductPort);
    SendRefusals(client, "https://one.example", 3);
    EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, "no document").status, 500);
  }
  // Each request on a connection of its own: one broken by a dying process would show here.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    testing::HttpConnection client(kProductPort);
    EXPECT_EQ(client.Request("GET", "/ping").body, "pong");
  }
  EXPECT_EQ(service.WaitForExit(0ms), std::nullopt) << "the service ended";
}

// An orderly stop writes what the log file refused and no summary has given yet: the first line
// in full when it happened, then at the stop the count of the rest (the second origin's first
// line and the two origins' counts of refused writes).
TEST_F(LogTrouble, OrderlyStopWritesTheCountsOfRefusedLines) {
  testing::TempDir dir;
  testing::WriteFile(dir / "logs", "a file where the log folder should be");
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  {
    testing::HttpConnection client(kProductPort);
    SendRefusals(client, "https://one.example", 5);
    SendRefusals(client, "https://two.example", 3);
  }
  ::kill(service.pid(), SIGTERM);
  EXPECT_EQ(service.WaitForExit(60s), 0);
  const std::string output = ReadFile(dir / "output");
  EXPECT_TRUE(std::regex_search(
      output, std::regex("^velmora: Refused POST /SCS/SCSServlet from origin "
                         "\"https://one\\.example\" \\(not in the log file: [^\n]+\\)\n")))
      << output;
  EXPECT_NE(
      output.find("velmora: Could not write 3 more lines to the log file in the last minute\n"),
      std::string::npos)
      << output;
}

// A log file that hangs (a FIFO that nobody reads: opening it for writing never returns, as a
// write to a hung disk never does) holds up the log's writer thread only: uploads whose bodies
// break off, each logged by a serving thread, are all dealt with, /ping answers, and a stop still
// ends the process in time.
TEST_F(LogTrouble, AHungLogFileHoldsUpNoRequestAndNoStop) {
  testing::TempDir dir;
  fs::create_directories(dir / "logs");
  ASSERT_EQ(::mkfifo((dir / "logs/velmora.log").c_str(), 0600), 0);
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  for (int i = 0; i < 40; ++i) {
    testing::HttpConnection client(kProductPort);
    client.SendRaw("POST /SCS/SCSServlet HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n<cut");
  }
  {
    testing::HttpConnection client(kProductPort);
    EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, "no document").status, 500);
  }
  for (int i = 0; i < 5; ++i) {
    testing::HttpConnection client(kProductPort);
    EXPECT_EQ(client.Request("GET", "/ping").body, "pong");
  }
  ::kill(service.pid(), SIGTERM);
  EXPECT_EQ(service.WaitForExit(60s), 0);
}

}  // namespace
}  // namespace velmora
