// Listings over HTTP while one of them is held in the middle of a parse by a FIFO in records/, on
// a server with a small pool of blocking threads (Linux): the listings that arrive meanwhile wait
// without a thread, share one later listing, and leave the pool to uploads and signal lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/real_file_system.h"
#include "http/connection_server.h"
#include "http/http_server.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/held_file_linux.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/serving_threads.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::HttpConnection;
using testing::HttpReply;

// One thread for the held listing and one for everything else: a listing that held a thread
// while it waited would leave none.
constexpr int kBlockingThreads = 2;
constexpr int kWaitingListings = 6;

std::string Document(const std::string& patient) {
  return testing::MakeStoredEcgDocument({.patient_id = patient, .seconds = 1, .rate_hz = 20});
}

bool Lists(const HttpReply& reply, const std::string& file_name) {
  return reply.body.find("\"fileName\":\"" + file_name + "\"") != std::string::npos;
}

// The service's routes over a temporary working folder, served on a small blocking pool; counts
// the requests whose head has reached the routes.
class HeldListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "records");
    fs::create_directories(dir_ / "archive");
    service_ = std::make_unique<RecordService>(
        RecordService::Options{.root = dir_.str(), .file_system = RealFileSystem()});
    http::Dispatcher routes = http::BuildServiceRoutes(*service_);
    auto server = http::ConnectionServer::Listen(
        0,
        [this, routes](const http::Request& head, http::Response& response) {
          ++dispatched_;
          return routes(head, response);
        },
        testing::ServingThreads(), {}, kBlockingThreads);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    serving_ = std::thread([this] { server_->Serve(); });
  }
  void TearDown() override {
    if (!server_) return;
    server_->Stop();
    serving_.join();
  }

  // Sends the request on a connection of its own; the reply comes when it comes.
  std::future<HttpReply> Send(std::string method, std::string target, std::string body = {}) {
    return std::async(std::launch::async, [this, method, target, body] {
      HttpConnection connection(server_->port());
      return connection.Exchange(method, target, body);
    });
  }
  HttpReply Request(std::string method, std::string target, std::string body = {}) {
    return Send(std::move(method), std::move(target), std::move(body)).get();
  }

  // Waits until `count` requests in all have reached the routes (and, right after, the pool).
  bool AwaitDispatched(int count) {
    for (int i = 0; i < 2000 && dispatched_ < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return dispatched_ >= count;
  }

  // Starts a listing and waits until it parses `held`, records/SLOW.xml. The FIFO is then
  // replaced by the document as a plain file: the held parse reads on from the FIFO, and later
  // listings, which find the name with another file time, parse the file.
  std::future<HttpReply> StartHeldListing(testing::HeldFile& held) {
    auto listing = Send("GET", "/records");
    EXPECT_TRUE(held.WaitForReader());
    testing::WriteFile(dir_ / "SLOW.next", Document("SLOW"));
    fs::rename(dir_ / "SLOW.next", dir_ / "records/SLOW.xml");
    return listing;
  }

  testing::TempDir dir_;
  std::unique_ptr<RecordService> service_;
  std::unique_ptr<http::ConnectionServer> server_;
  std::thread serving_;
  std::atomic<int> dispatched_ = 0;
};

template <typename T>
bool AnswersSoon(std::future<T>& answer) {
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(HeldListingTest, UploadAndSignalAreServedWhileListingsWaitAndEveryListingIsFresh) {
  ASSERT_EQ(Request("POST", "/SCS/SCSServlet", Document("A")).status, 200);
  ASSERT_EQ(Request("POST", "/SCS/SCSServlet", Document("C")).status, 200);
  ASSERT_EQ(Request("GET", "/records").status, 200);  // A and C cached
  testing::HeldFile held(dir_ / "records/SLOW.xml");
  auto held_listing = StartHeldListing(held);

  std::vector<std::future<HttpReply>> waiting;
  for (int i = 0; i < kWaitingListings; ++i) waiting.push_back(Send("GET", "/records"));
  waiting.push_back(Send("DELETE", "/records?filename=" + testing::StoredFileName("C")));
  ASSERT_TRUE(AwaitDispatched(4 + kWaitingListings + 1));

  auto upload = Send("POST", "/SCS/SCSServlet", Document("B"));
  auto signal = Send("GET", "/signal?filename=" + testing::StoredFileName("A"));
  const bool upload_answered = AnswersSoon(upload);
  const bool signal_answered = AnswersSoon(signal);
  // Arrives once B is stored, while the held listing, which scanned before B, still runs.
  auto late_listing = Send("GET", "/records");
  EXPECT_TRUE(AwaitDispatched(4 + kWaitingListings + 4));
  held.Release(Document("SLOW"));

  EXPECT_TRUE(upload_answered);
  EXPECT_TRUE(signal_answered);
  EXPECT_EQ(upload.get().status, 200);
  const HttpReply signal_reply = signal.get();
  EXPECT_EQ(signal_reply.status, 200);
  EXPECT_TRUE(signal_reply.body.starts_with("{\"I\":[")) << signal_reply.body.substr(0, 100);

  const HttpReply first = held_listing.get();
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(Lists(first, "SLOW.xml")) << first.body;
  EXPECT_FALSE(Lists(first, testing::StoredFileName("B"))) << first.body;
  waiting.push_back(std::move(late_listing));
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(i == waiting.size() - 1 ? "the late listing" : "a waiting request");
    const HttpReply reply = waiting[i].get();
    EXPECT_EQ(reply.status, 200) << reply.error;
    // Each began after B was stored and after C was moved, whenever it arrived.
    for (const std::string& name :
         {testing::StoredFileName("A"), testing::StoredFileName("B"), std::string("SLOW.xml")}) {
      EXPECT_TRUE(Lists(reply, name)) << name << " in " << reply.body;
    }
    EXPECT_FALSE(Lists(reply, testing::StoredFileName("C"))) << reply.body;
  }
  EXPECT_TRUE(fs::exists(dir_ / "archive"));
  EXPECT_FALSE(fs::exists(dir_ / "records" / testing::StoredFileName("C")));
}

TEST_F(HeldListingTest, FailedListingAnswersEveryRequestThatSharedItAndIsLoggedOnce) {
  testing::HeldFile held(dir_ / "records/SLOW.xml");
  auto held_listing = StartHeldListing(held);
  // The held listing has read the folder: the next one cannot open it.
  fs::rename(dir_ / "records", dir_ / "records-away");

  std::vector<std::future<HttpReply>> waiting;
  for (int i = 0; i < kWaitingListings; ++i) waiting.push_back(Send("GET", "/records"));
  ASSERT_TRUE(AwaitDispatched(1 + kWaitingListings));
  // The pool's one free thread takes its tasks in order: once this lookup is answered, each
  // listing before it has joined the next listing.
  auto lookup = Send("GET", "/signal?filename=NONE.xml");
  const bool lookup_answered = AnswersSoon(lookup);
  testing::LogCapture log;
  held.Release(Document("SLOW"));

  EXPECT_TRUE(lookup_answered);
  EXPECT_EQ(lookup.get().status, 404);
  EXPECT_EQ(held_listing.get().status, 200);
  std::string error;
  for (auto& listing : waiting) {
    const HttpReply reply = listing.get();
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_NE(reply.body.find("records"), std::string::npos) << reply.body;
    if (error.empty()) error = reply.body;
    EXPECT_EQ(reply.body, error);
  }
  EXPECT_EQ(log.Count("Can not open records directory: "), 1)
      << ::testing::PrintToString(log.Messages());
}

}  // namespace
}  // namespace velmora
