// The real executable refuses writes from web pages of origins it does not allow: an upload or a
// deletion that carries such an Origin field is answered 403, stores or moves nothing and is
// logged, while the device (no Origin) and the allowed front ends go on as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

std::string Document(const std::string& patient) {
  return testing::MakeStoredEcgDocument(
      testing::EcgDocumentOptions{.patient_id = patient, .seconds = 1, .rate_hz = 20});
}

TEST(ForeignOrigin, WritesAreRefusedAndNothingIsStored) {
  testing::TempDir dir;
  ChildProcess service(dir.str(), {VELMORA_EXECUTABLE}, (dir / "output").string());
  ASSERT_TRUE(testing::WaitForListener(kProductPort, 10s));
  testing::HttpConnection client(kProductPort);
  const fs::path records = dir / "records";

  // A client that takes the service for a proxy names the whole URI (absolute form): it is the
  // same upload, refused or stored alike.
  const std::string kProxied =
      "http://127.0.0.1:" + std::to_string(kProductPort) + "/SCS/SCSServlet";
  struct Case {
    const char* patient;
    const char* origin;  // nullptr: none, as the device and curl send
    int status;
    std::string target = "/SCS/SCSServlet";
  } uploads[] = {
      {"FOREIGN", "http://localhost:5174", 403},
      {"SANDBOXED", "null", 403},
      {"DEVICE", nullptr, 200},
      {"FRONTEND", "http://localhost:5173", 200},
      {"PROXIED", nullptr, 200, kProxied},
      {"PROXIED-FOREIGN", "https://foreign.example", 403, kProxied},
  };
  for (const Case& c : uploads) {
    SCOPED_TRACE(c.patient);
    testing::HttpConnection::Fields fields = {{"Content-Type", "text/plain;charset=UTF-8"}};
    if (c.origin != nullptr) fields.emplace_back("Origin", c.origin);
    const auto reply = client.Request("POST", c.target, fields, Document(c.patient));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(fs::exists(records / testing::StoredFileName(c.patient)), c.status == 200);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "403 writes from this origin are not allowed\n");
      EXPECT_TRUE(reply.All("Access-Control-Allow-Origin").empty());
    }
  }

  // A foreign deletion leaves the record where it is; the device's own request still works on
  // the same connection afterwards.
  const std::string target = "/records?filename=" + testing::StoredFileName("DEVICE");
  EXPECT_EQ(client.Request("DELETE", target, {{"Origin", "https://evil.example"}}).status, 403);
  EXPECT_TRUE(fs::exists(records / testing::StoredFileName("DEVICE")));
  EXPECT_EQ(client.Request("DELETE", target, {{"Origin", "https://velmora.app"}}).status, 200);
  EXPECT_FALSE(fs::exists(records / testing::StoredFileName("DEVICE")));

  // The refusals' lines are written by a thread of their own: wait for the fourth.
  std::string log;
  for (int tries = 0; tries < 1000 && std::count(log.begin(), log.end(), '\n') < 4; ++tries) {
    std::this_thread::sleep_for(10ms);
    log = testing::ReadFile(dir / "logs" / "velmora.log");
  }
  EXPECT_NE(log.find("Refused POST /SCS/SCSServlet from origin \"http://localhost:5174\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Refused POST /SCS/SCSServlet from origin \"null\""), std::string::npos);
  EXPECT_NE(log.find("Refused DELETE /records from origin \"https://evil.example\""),
            std::string::npos);
  EXPECT_NE(log.find("Refused POST /SCS/SCSServlet from origin \"https://foreign.example\""),
            std::string::npos);
}

}  // namespace
}  // namespace velmora
