// The record endpoints end to end through HTTP, in-process, each test in its own working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "support/ecg_document.h"
#include "support/json_reader.h"
#include "support/log_capture.h"
#include "support/test_server.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::EcgDocumentOptions;
using testing::MakeEcgDocument;
using testing::ReadFile;

// A device document as stored: from its first "<" to its last ">".
std::string Document(const std::string& patient, int seconds = 1) {
  return testing::MakeStoredEcgDocument(
      EcgDocumentOptions{.patient_id = patient, .seconds = seconds, .rate_hz = 50});
}

TEST(RecordEndpoints, UploadListSignalDelete) {
  testing::TestServer server;
  auto client = server.Connect();
  // The identifier PAT&'1 as the device escapes it in XML ("<", ">" and '"' cannot stand in a
  // Windows file name; the JSON tests cover their escapes).
  const std::string document = Document("PAT&amp;&apos;1");
  const std::string name = testing::StoredFileName("PAT&'1");

  auto upload = client.Request("POST", "/SCS/SCSServlet", {{"Content-Type", "text/xml"}}, document);
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.body, "");
  EXPECT_EQ(upload.Get("Vary"), "Origin");
  EXPECT_EQ(ReadFile(server.dir() / "records" / name), document);

  auto listing = client.Request("GET", "/records", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.Get("Content-Type"), "application/json");
  EXPECT_EQ(listing.Get("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_TRUE(listing.body.starts_with(
      "[{\"fileName\":\"PAT\\u0026'1-20240115143000000.xml\","
      "\"patientName\":\"PAT\\u0026'1\",\"recordTime\":\"2024-01-15T14:30:00Z\","
      "\"modificationTime\":\""))
      << listing.body;
  auto records = testing::ReadStrictJson(listing.body);
  ASSERT_TRUE(records.has_value()) << listing.body;
  ASSERT_EQ(records->items.size(), 1u);
  EXPECT_EQ(records->items[0].keys, (std::vector<std::string>{"fileName", "patientName",
                                                              "recordTime", "modificationTime"}));

  const std::string query = "filename=PAT%26%271-20240115143000000.xml";
  auto signal = client.Request("GET", "/signal?" + query);
  EXPECT_EQ(signal.status, 200);
  EXPECT_EQ(signal.Get("Content-Type"), "application/json");
  // Twelve arrays of one second at 50 Hz, under the front end's keys in the front end's order.
  auto leads = testing::ReadStrictJson(signal.body);
  ASSERT_TRUE(leads.has_value()) << signal.body.substr(0, 80);
  EXPECT_EQ(leads->keys, (std::vector<std::string>{"I", "II", "III", "aVR", "aVL", "aVF", "V1",
                                                   "V2", "V3", "V4", "V5", "V6"}));
  for (const testing::JsonValue& lead : leads->items) {
    EXPECT_EQ(lead.kind, testing::JsonValue::Kind::kArray);
    EXPECT_EQ(lead.items.size(), 50u);
  }
  EXPECT_EQ(client.Request("GET", "/signal?" + query).body, signal.body);  // the kept encoding

  auto deleted = client.Request("DELETE", "/records/?" + query);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "null\n");
  EXPECT_FALSE(fs::exists(server.dir() / "records" / name));
  auto gone = client.Request("GET", "/signal?" + query);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "Signal not found\n");
  EXPECT_EQ(client.Request("GET", "/records").body, "null\n");
}

TEST(RecordEndpoints, TraversalNamesMoveNothing) {
  testing::TestServer server;
  auto client = server.Connect();
  ASSERT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, Document("keep")).status, 200);
  fs::create_directories(server.dir() / "outside");
  testing::WriteFile(server.dir() / "outside/x.xml", "x");
  for (const char* name :
       {"..%2Foutside%2Fx.xml", "outside/x.xml", "a%5Cb.xml", "c%3Ax.xml", ".", "..", ""}) {
    auto reply = client.Request("DELETE", std::string("/records?filename=") + name);
    EXPECT_EQ(reply.status, 200) << name;
  }
  auto refused = client.Request("POST", "/SCS/SCSServlet", {}, Document("../outside/y"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_TRUE(fs::exists(server.dir() / "outside/x.xml"));
  EXPECT_FALSE(fs::exists(server.dir() / "outside/y-20240115143000000.xml"));
  EXPECT_TRUE(fs::is_empty(server.dir() / "archive"));
  EXPECT_TRUE(fs::exists(server.dir() / "records" / testing::StoredFileName("keep")));
}

// A NUL byte ends a C-string path: "records/%00" was the records folder itself, which a deletion
// moved into the archive (every later upload failed), and "X.xml%00" was the file X.xml. Control
// characters would break or forge log lines. None of them moves anything, and uploads go on.
TEST(RecordEndpoints, NulAndControlCharactersMoveNothing) {
  testing::TestServer server;
  testing::LogCapture log;
  auto client = server.Connect();
  const std::string kept = testing::StoredFileName("keep");
  ASSERT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, Document("keep")).status, 200);
  for (const std::string name : {"%00", "keep-20240115143000000.xml%00", "%00keep", "x%0Ay.xml",
                                 "x%0D%0Ay.xml", "%1B%5B2J.xml", "%7F"}) {
    auto reply = client.Request("DELETE", "/records?filename=" + name);
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_TRUE(reply.body.starts_with("[{\"fileName\":\"" + kept)) << name << ": " << reply.body;
  }
  auto refused = client.Request("POST", "/SCS/SCSServlet", {}, Document("forged\nline"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("not a plain file name"), std::string::npos) << refused.body;
  EXPECT_EQ(log.Count("Can not create file \"forged\\nline-20240115143000000.xml\": "), 1);

  EXPECT_TRUE(fs::is_directory(server.dir() / "records"));
  EXPECT_TRUE(fs::exists(server.dir() / "records" / kept));
  EXPECT_TRUE(fs::is_empty(server.dir() / "archive"));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(server.dir() / "records"), fs::directory_iterator()), 1);
  for (const std::string& message : log.Messages()) {
    for (char byte : message) {
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << message;
    }
  }
  EXPECT_EQ(client.Request("POST", "/SCS/SCSServlet", {}, Document("after")).status, 200);
  EXPECT_TRUE(fs::exists(server.dir() / "records" / testing::StoredFileName("after")));
}

TEST(RecordEndpoints, EmptyUploadAndMissingFolder) {
  testing::TestServer server;
  auto client = server.Connect();
  auto empty = client.Request("POST", "/SCS/SCSServlet", {}, "");
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "content does not contain XML\n");
  EXPECT_EQ(empty.Get("X-Content-Type-Options"), "nosniff");
  fs::remove(server.dir() / "records");
  auto listing = client.Request("GET", "/records");
  EXPECT_EQ(listing.status, 500);
  EXPECT_NE(listing.body.find("records"), std::string::npos);
}

// Uploads, listings, deletions and signal requests in parallel: afterwards every uploaded document
// is, byte for byte, in records/ or in the archive, and no temporary file is left.
TEST(RecordEndpointsConcurrency, NothingIsLost) {
  testing::TestServer server;
  std::atomic<bool> stop{false};
  std::mutex unexpected_mutex;
  std::vector<std::string> unexpected;  // what went wrong, for the failure message
  auto expect = [&](const char* what, const testing::HttpReply& reply,
                    std::initializer_list<int> statuses) {
    if (std::find(statuses.begin(), statuses.end(), reply.status) != statuses.end()) return;
    std::lock_guard lock(unexpected_mutex);
    unexpected.push_back(std::string(what) + ": " + std::to_string(reply.status) + " " +
                         reply.body);
  };
  std::mutex uploaded_mutex;
  std::map<std::string, std::string> uploaded;  // file name -> document

  auto uploader = [&](int id) {
    auto client = server.Connect();
    for (int i = 0; !stop; ++i) {
      const std::string patient = "U" + std::to_string(id) + "-" + std::to_string(i);
      const std::string document = Document(patient, 1 + i % 3);
      expect("upload", client.Request("POST", "/SCS/SCSServlet", {}, document), {200});
      std::lock_guard lock(uploaded_mutex);
      uploaded[testing::StoredFileName(patient)] = document;
    }
  };
  auto same_name_uploader = [&](int id) {
    auto client = server.Connect();
    for (int i = 0; !stop; ++i) {
      expect("same-name upload",
             client.Request("POST", "/SCS/SCSServlet", {}, Document("SAME", 1 + (id + i) % 3)),
             {200});
    }
  };
  auto lister_and_deleter = [&](int seed) {
    auto client = server.Connect();
    std::mt19937 random(seed);
    while (!stop) {
      auto listing = client.Request("GET", "/records");
      expect("listing", listing, {200});
      const std::size_t at = listing.body.find("\"fileName\":\"U");
      if (at == std::string::npos) continue;
      const std::size_t end = listing.body.find('"', at + 12);
      const std::string name = listing.body.substr(at + 12, end - at - 12);
      expect("signal", client.Request("GET", "/signal?filename=" + name), {200, 404});
      if (random() % 2 == 0)
        expect("deletion", client.Request("DELETE", "/records?filename=" + name), {200});
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(uploader, i);
  for (int i = 0; i < 2; ++i) threads.emplace_back(same_name_uploader, i);
  for (int i = 0; i < 2; ++i) threads.emplace_back(lister_and_deleter, i);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(unexpected.empty()) << unexpected.size()
                                  << " unexpected answers, first: " << unexpected.front();
  std::map<std::string, std::vector<std::string>> found;  // file name -> contents found on disk
  for (const auto& entry : fs::recursive_directory_iterator(server.dir().path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.ends_with(".xml")) << "left behind: " << entry.path();
    found[name].push_back(ReadFile(entry.path()));
  }
  ASSERT_FALSE(uploaded.empty());
  for (const auto& [name, document] : uploaded) {
    ASSERT_TRUE(found.contains(name)) << name;
    EXPECT_EQ(found[name].back(), document) << name;
  }
  const std::set<std::string> candidates = {Document("SAME", 1), Document("SAME", 2),
                                            Document("SAME", 3)};
  for (const std::string& content : found[testing::StoredFileName("SAME")]) {
    EXPECT_TRUE(candidates.contains(content)) << "a mixed or partial document";
  }
}

}  // namespace
}  // namespace velmora
