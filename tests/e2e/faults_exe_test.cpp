// Faults around the real executable: killed in the middle of an upload and started again in the
// same folder, and a log that cannot be written. No stored examination is lost or left half
// written, and the service goes on serving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "base/product.h"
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

// A small device document as stored, optionally with a <comment> of `padding` bytes.
std::string Document(const std::string& patient, std::size_t padding = 0) {
  return testing::MakeStoredEcgDocument(testing::EcgDocumentOptions{
      .patient_id = patient, .seconds = 1, .rate_hz = 20, .comment_bytes = padding});
}

std::string UploadHead(std::size_t length) {
  return "POST /SCS/SCSServlet HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool HasTemporaryFile(const fs::path& folder) {
  for (const std::string& name : Names(folder)) {
    if (name.starts_with(".upload-")) return true;
  }
  return false;
}

// The service is killed (SIGKILL) while a second upload of an examination's name is under way,
// then started again: the name holds the earlier document or the complete new one, never a part,
// and the restarted service has removed the temporary file the killed upload left behind.
TEST(Faults, KilledDuringAnUploadLosesNothing) {
  struct Case {
    const char* name;
    bool whole_body;  // else half of it is sent
  } cases[] = {{"half of the body received", false}, {"while the body is written", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string earlier = Document("KILL");
    const std::string later = Document("KILL", 64 << 20);
    {
      ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
      ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
      testing::HttpConnection client(kProductPort);
      ASSERT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, earlier).status, 200);

      testing::HttpConnection uploader(kProductPort);
      uploader.SendRaw(UploadHead(later.size()));
      uploader.SendRaw(
          std::string_view(later).substr(0, c.whole_body ? later.size() : later.size() / 2));
      // Kill as soon as the temporary file appears, or after the half body has had time to arrive.
      const auto deadline = std::chrono::steady_clock::now() + (c.whole_body ? 10s : 300ms);
      while (std::chrono::steady_clock::now() < deadline && !HasTemporaryFile(dir / "records")) {
        std::this_thread::sleep_for(1ms);
      }
      service.Kill();
    }
    std::printf("[ %s ] temporary file left: %s\n", c.name,
                HasTemporaryFile(dir / "records") ? "yes" : "no");

    ChildProcess restarted(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
    ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
    testing::HttpConnection client(kProductPort);
    ASSERT_EQ(client.Request("GET", "/ping").status, 200);  // answered once start-up has cleaned up
    const std::string stored = ReadFile(dir / "records" / testing::StoredFileName("KILL"));
    EXPECT_TRUE(stored == earlier || (c.whole_body && stored == later))
        << "a partial document of " << stored.size() << " bytes";
    EXPECT_EQ(Names(dir / "records"), std::vector<std::string>{testing::StoredFileName("KILL")});
    const std::string listing = client.Request("GET", "/records").body;
    EXPECT_TRUE(listing.starts_with("[{\"fileName\":\"" + testing::StoredFileName("KILL") + "\""));
    EXPECT_EQ(listing.find("upload"), std::string::npos) << listing;
    EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, Document("AFTER")).status, 200);
  }
}

// The log cannot take a line: the service serves uploads and listings as ever, and what it would
// have logged reaches standard error (the journal, under the systemd unit) instead: the first
// line in full with the log file's error, the rest as one count per minute.
TEST(Faults, UnwritableLogDoesNotStopTheService) {
  const bool as_root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool as_nobody;  // run as an unprivileged user (when this test runs as root)
  } cases[] = {
      {"logs is a file",
       [](const fs::path& work) { testing::WriteFile(work / "logs", "not a folder"); }, false},
      {"read-only logs folder",
       [](const fs::path& work) {
         fs::create_directories(work / "logs");
         ::chmod((work / "logs").c_str(), 0555);
       },
       as_root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && ::access("/usr/bin/setpriv", X_OK) != 0) {
      std::printf("[ %s ] skipped: root without setpriv to drop privileges\n", c.name);
      continue;
    }
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    c.prepare(dir.path());
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> argv = {VELMORA_EXECUTABLE};
    if (c.as_nobody) {
      argv.insert(argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    ChildProcess service(dir.str(), argv, (dir / "output").string());
    ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
    testing::HttpConnection client(kProductPort);
    // A refused upload and a listing meeting an unreadable file both write log lines.
    auto refused = client.Request("POST", "/SCS/SCSServlet", {}, "<ecgexam><patdata>");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("no element found"), std::string::npos) << refused.body;
    testing::WriteFile(dir / "records/broken.xml", "<broken>");
    EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, Document("LOG")).status, 200);
    EXPECT_TRUE(ReadFile(dir / "records" / testing::StoredFileName("LOG")) == Document("LOG"));
    struct stat stored {};
    ::stat((dir / "records" / testing::StoredFileName("LOG")).c_str(), &stored);
    if (c.as_nobody) {
      EXPECT_EQ(stored.st_uid, 65534u);  // the privileges were dropped
    }
    const std::string listing = client.Request("GET", "/records").body;
    EXPECT_TRUE(listing.starts_with("[{\"fileName\":\"" + testing::StoredFileName("LOG") + "\""))
        << listing;
    EXPECT_EQ(client.Request("GET", "/ping").body, "pong");
    EXPECT_FALSE(fs::exists(dir / "logs/velmora.log"));
    EXPECT_EQ(service.WaitForExit(0ms), std::nullopt);  // still running
    // Written by a thread of its own: wait for it before the end.
    for (int tries = 0; tries < 1000 && ReadFile(dir / "output").empty(); ++tries) {
      std::this_thread::sleep_for(10ms);
    }
    service.Kill();
    const std::string output = ReadFile(dir / "output");
    EXPECT_TRUE(std::regex_search(
        output, std::regex("^velmora: Can not parse XML: [^\n]*no element found \\(not in the log "
                           "file: open logs/velmora.log: [^\n]+\\)\n")))
        << output;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(
        std::chrono::steady_clock::now() - started);
    EXPECT_LE(std::count(output.begin(), output.end(), '\n'), 1 + minutes.count()) << output;
  }
}

}  // namespace
}  // namespace velmora
