// velmora-check against the real service, and its diagnoses when the set-up is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "base/product.h"
#include "support/ecg_document.h"
#include "support/free_product_port.h"
#include "support/http_client.h"
#include "support/json_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;

class SetUpCheck : public testing::OnFreeProductPort<> {
 protected:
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

// Every file below `folder` with its contents, by relative path; folders as "<folder>".
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    files[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
  }
  return files;
}

std::string FirstLine(const std::string& output) {
  return output.substr(0, output.find('\n'));
}

TEST_F(SetUpCheck, MonitorAndJsonReadWithoutWritingAnything) {
  testing::TempDir service_dir;
  ChildProcess service(service_dir.str(), {VELMORA_EXECUTABLE}, (service_dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  // Two of today's examinations, and one filed in the archive earlier.
  for (const char* patient : {"PAT001", "PAT002"}) {
    testing::HttpConnection client(kProductPort);
    testing::EcgDocumentOptions document;
    document.patient_id = patient;
    ASSERT_EQ(client.Exchange("POST", "/SCS/SCSServlet", testing::MakeEcgDocument(document)).status,
              200);
  }
  testing::WriteFile(service_dir / "archive/2026/11/PAT000-20261102090000000.xml", "<filed/>");
  const auto records = Snapshot(service_dir / "records");
  const auto archive = Snapshot(service_dir / "archive");
  ASSERT_EQ(records.size(), 2u);

  std::string output;
  EXPECT_EQ(RunCheck({"--monitor"}, output), 0) << output;
  EXPECT_TRUE(
      FirstLine(output).starts_with("VELMORA OK - all 2 checks passed, 2 records today | ping="))
      << output;
  EXPECT_NE(FirstLine(output).find("ms;;; records=2;;;"), std::string::npos) << output;
  EXPECT_NE(output.find("\nPASS ping: the service answers on 127.0.0.1:8080\n"
                        "PASS listing: today's list answers with 2 records\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("upload"), std::string::npos) << output;

  // The first WARN line decides the status: the hosted front end meets the browsers' gates.
  EXPECT_EQ(RunCheck({"--monitor", "localhost:8080", "--origin", "https://velmora.app"}, output), 1)
      << output;
  EXPECT_TRUE(FirstLine(output).starts_with(
      "VELMORA WARNING - origin: pages from https://velmora.app call the service at localhost"))
      << output;
  EXPECT_NE(output.find("\nWARN browser: Edge and Chrome ask"), std::string::npos) << output;
  EXPECT_NE(output.find("PASS origin: pages from https://velmora.app may use the service"),
            std::string::npos)
      << output;

  EXPECT_EQ(RunCheck({"--json"}, output), 0) << output;
  const auto json = testing::ReadStrictJson(output);
  ASSERT_TRUE(json) << output;
  ASSERT_NE(json->Find("status"), nullptr);
  EXPECT_EQ(json->Find("status")->text, "OK");
  const testing::JsonValue* lines = json->Find("lines");
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->items.size(), 2u) << output;
  EXPECT_EQ(lines->items[1].Find("name")->text, "listing");
  EXPECT_EQ(json->Find("figures")->Find("records")->text, "2");

  EXPECT_EQ(Snapshot(service_dir / "records"), records);
  EXPECT_EQ(Snapshot(service_dir / "archive"), archive);
  // Nor anything where the check ran, beside the output the test collects.
  EXPECT_EQ(Snapshot(dir_.path()), (std::map<std::string, std::string>{{"check.out", output}}));
}

TEST_F(SetUpCheck, MonitorSaysWhenNoServiceAnswersAndWhenItCannotRun) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string first_line;  // its start
  } cases[] = {
      {{"--monitor"},
       2,
       "VELMORA CRITICAL - ping: connection refused by 127.0.0.1:8080: the service is not "
       "running there, or the port is blocked"},
      {{"--json"},
       2,
       "{\"status\":\"CRITICAL\",\"exitCode\":2,\"summary\":\"ping: connection refused"},
      {{"--monitor", "--bogus"}, 3, "VELMORA UNKNOWN - unknown or incomplete argument \"--bogus\""},
      {{"--monitor", "--json"}, 3, "{\"status\":\"UNKNOWN\",\"exitCode\":3"},
      {{"--monitor", "--write-sample", (dir_ / "sample.xml").string()},
       3,
       "VELMORA UNKNOWN - --write-sample writes a file, which --monitor and --json never do"},
      // The person's check keeps its own statuses.
      {{"--bogus"}, 2, "velmora-check: unknown or incomplete argument \"--bogus\""},
      {{}, 1, "FAIL ping: connection refused by 127.0.0.1:8080"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunCheck(c.args, output), c.exit_code) << output;
    EXPECT_TRUE(FirstLine(output).starts_with(c.first_line)) << output;
  }
  EXPECT_FALSE(fs::exists(dir_ / "sample.xml"));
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
