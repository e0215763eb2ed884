// velmora-check against the real service, and its diagnoses when the set-up is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "base/product.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;

class SetUpCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::WaitForListener(kProductPort, 50ms))
        << "port " << kProductPort << " is already in use";
  }

  // Runs velmora-check with `args`; returns its exit status, its output in `output`.
  int RunCheck(std::vector<std::string> args, std::string& output) {
    args.insert(args.begin(), VELMORA_CHECK_EXECUTABLE);
    ChildProcess check(dir_.str(), args, (dir_ / "check.out").string());
    auto status = check.WaitForExit(60s);
    output = ReadFile(dir_ / "check.out");
    return status.value_or(-1);
  }

  testing::TempDir dir_;
};

TEST_F(SetUpCheck, PassesAgainstTheServiceAndLeavesTheSampleInTheArchive) {
  testing::TempDir service_dir;
  ChildProcess service(service_dir.str(), {VELMORA_EXECUTABLE}, (service_dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));

  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"default address", {}},
      {"host and port, allowed origin", {"localhost:8080", "--origin", "http://localhost:5173"}},
      {"the hosted https front end on the workstation", {"--origin", "https://velmora.app"}},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunCheck(c.args, output), 0) << c.name << "\n" << output;
    for (const char* step : {"ping", "upload", "listing", "signal", "delete"}) {
      EXPECT_NE(output.find("PASS " + std::string(step) + ": "), std::string::npos)
          << c.name << ": " << step << "\n"
          << output;
    }
    EXPECT_NE(output.find("archive"), std::string::npos) << c.name << "\n" << output;
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << c.name << "\n" << output;
  }
  EXPECT_TRUE(fs::is_empty(service_dir / "records"));
  int archived = 0;
  for (const auto& entry : fs::recursive_directory_iterator(service_dir / "archive")) {
    if (entry.is_regular_file()) {
      ++archived;
      EXPECT_TRUE(entry.path().filename().string().starts_with("TEST-NOT-A-PATIENT-"));
    }
  }
  EXPECT_GE(archived, 1);
  EXPECT_FALSE(fs::exists(service_dir / "logs/velmora.log"));
}

TEST_F(SetUpCheck, NamesTheCauseOfAFailure) {
  std::string output;
  EXPECT_NE(RunCheck({}, output), 0);
  EXPECT_NE(
      output.find("FAIL ping: connection refused by 127.0.0.1:8080: the service is not running"),
      std::string::npos)
      << output;
  EXPECT_EQ(output.find("upload"), std::string::npos) << output;

  testing::TempDir service_dir;
  ChildProcess service(service_dir.str(), {VELMORA_EXECUTABLE}, (service_dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
}

TEST_F(SetUpCheck, AnOriginNotTheFrontEndsIsOneFailWhereverTheServiceIs) {
  testing::TempDir service_dir;
  ChildProcess service(service_dir.str(), {VELMORA_EXECUTABLE}, (service_dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  // 0.0.0.0 stands for the workstation seen from another PC (see the test below).
  struct Case {
    const char* target;
    const char* origin;
  } cases[] = {
      {"127.0.0.1", "https://intruder.example"},
      {"localhost:8080", "http://localhost:5174"},
      {"0.0.0.0:8080", "https://intruder.example"},
      {"0.0.0.0:8080", "http://ecg-pc:9000"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_NE(RunCheck({c.target, "--origin", c.origin}, output), 0) << output;
    // The service itself is proven all the same.
    EXPECT_NE(output.find("PASS delete: "), std::string::npos) << output;
    const std::string fail =
        "FAIL origin: pages from " + std::string(c.origin) + " can never use the service";
    EXPECT_NE(output.find(fail), std::string::npos) << output;
    EXPECT_EQ(output.find("FAIL"), output.rfind("FAIL")) << "one FAIL only\n" << output;
    EXPECT_EQ(output.find("WARN"), std::string::npos) << output;
  }
}

TEST_F(SetUpCheck, SaysOnWhichConditionsEachBrowserLetsTheHostedFrontEndIn) {
  testing::TempDir service_dir;
  ChildProcess service(service_dir.str(), {VELMORA_EXECUTABLE}, (service_dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  // 0.0.0.0 reaches this machine's listener on Linux without being a name of the machine itself,
  // as the workstation's address is, seen from a browser elsewhere: the service answers and allows
  // the origin, and only the browsers stand in the way, Edge and Chrome on conditions.
  std::string output;
  EXPECT_EQ(RunCheck({"0.0.0.0:8080", "--origin", "https://velmora.app"}, output), 0) << output;
  EXPECT_NE(output.find("WARN origin: pages from https://velmora.app can use the service at "
                        "0.0.0.0 only in Edge and Chrome, once the browser allows the site local "
                        "network access"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Firefox blocks every such call as mixed content, permission or not."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("PASS delete: "), std::string::npos) << output;
  EXPECT_NE(output.find("PASS origin: pages from https://velmora.app may use the service"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("No check failed; see the 1 WARN line(s) above."), std::string::npos)
      << output;

  // On the workstation itself the browsers ask the user first; Linux has no policy to read.
  EXPECT_EQ(RunCheck({"localhost:8080", "--origin", "https://velmora.app"}, output), 0) << output;
  EXPECT_NE(output.find("WARN browser: Edge and Chrome ask the user, the first time pages from "
                        "https://velmora.app call the service on this computer, to allow access "
                        "to \"apps and services on this device\", unless a policy allows the "
                        "origin"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("WARN origin: pages from https://velmora.app call the service at localhost "
                        "on this computer: Edge and Chrome block a call that passes fetch(url, "
                        "{targetAddressSpace: 'local'})"),
            std::string::npos)
      << output;

  // A development origin on the workstation meets no gate.
  EXPECT_EQ(RunCheck({"localhost:8080", "--origin", "http://localhost:5173"}, output), 0) << output;
  EXPECT_EQ(output.find("WARN"), std::string::npos) << output;
}

TEST_F(SetUpCheck, DiagnosesAServiceThatAcceptsButNeverAnswers) {
  // A listener that takes connections and never replies: what a hung service looks like.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(acceptor.local_endpoint().port());
  std::string output;
  EXPECT_NE(RunCheck({"127.0.0.1:" + port}, output), 0);
  EXPECT_NE(output.find("FAIL ping: connected to 127.0.0.1:" + port + ", but no complete answer"),
            std::string::npos)
      << output;
}

TEST_F(SetUpCheck, ReportsTheReasonOfAServerErrorAndWhereTheLogIs) {
  // Answers every request of one connection with a 500, the way the service reports a failure.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(acceptor.local_endpoint().port());
  std::thread server([&] {
    boost::asio::ip::tcp::socket socket = acceptor.accept();
    boost::asio::streambuf request;
    boost::system::error_code error;
    boost::asio::read_until(socket, request, "\r\n\r\n", error);
    const std::string body = "Can not write file records/x.xml: disk full";
    const std::string reply =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    boost::asio::write(socket, boost::asio::buffer(reply), error);
  });
  std::string output;
  EXPECT_NE(RunCheck({"127.0.0.1:" + port}, output), 0);
  server.join();
  EXPECT_NE(output.find("FAIL ping: the service answered 500 with the reason \"Can not write file "
                        "records/x.xml: disk full\"; its log is logs\\velmora.log"),
            std::string::npos)
      << output;
}

TEST_F(SetUpCheck, WritesTheSampleForCurl) {
  std::string output;
  EXPECT_EQ(RunCheck({"--write-sample", (dir_ / "sample.xml").string()}, output), 0) << output;
  const std::string sample = ReadFile(dir_ / "sample.xml");
  EXPECT_NE(sample.find("<id>TEST-NOT-A-PATIENT</id>"), std::string::npos);
  EXPECT_NE(output.find("curl --data-binary @"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmora
