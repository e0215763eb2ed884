// The connection server through a real socket, in-process on an ephemeral port.
#include "http/connection_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/serving_threads.h"
#include "support/test_server.h"

namespace velmora::http {
namespace {

using testing::HttpConnection;
using namespace std::chrono_literals;

// Holds the handlers of "/slow" until opened.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Waits until `count` handlers wait at the gate; false after 30 s.
  bool AwaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return waiting_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Echoes what the handler saw, so the tests can check framing. "/throw" faults in its handler,
// "/throw-early" in the dispatcher, outside any handler; "/slow" blocks at the gate on the
// blocking pool; "/none" is answered by the dispatcher itself; only POST to any other path reads
// its body, "/drop" included among those that drop it.
Dispatcher EchoRoutes(Gate& gate) {
  return [&gate](const Request& head, Response& response) -> Route {
    if (head.path == "/throw-early") throw std::runtime_error("early boom");
    response.Add("Vary", "Origin");
    if (head.path == "/none") {
      WriteTextError(response, "404 page not found", 404);
      return {};
    }
    Route route;
    route.reads_body = head.method == "POST" && head.path != "/drop";
    route.blocking = head.path == "/slow";
    route.handler = [&gate](Request request, Respond respond) {
      if (request.path == "/throw") throw std::runtime_error("boom");
      if (request.path == "/slow") gate.Pass();
      std::size_t field_bytes = 0;
      for (const Field& field : request.fields)
        field_bytes += field.name.size() + field.value.size();
      Response answer;
      answer.Set("Content-Type", "text/plain");
      answer.Set("X-Fields",
                 std::to_string(request.fields.size()) + "/" + std::to_string(field_bytes));
      answer.body = request.method + " " + request.path.substr(0, 64) + " ?" + request.query + " " +
                    std::to_string(request.body.size()) + ":" + request.body.substr(0, 16);
      respond(std::move(answer));
    };
    return route;
  };
}

class ConnectionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = ConnectionServer::Listen(0, EchoRoutes(gate_), testing::ServingThreads());
    ASSERT_TRUE(server.has_value()) << server.error().message;
    server_ = std::move(*server);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  void TearDown() override {
    gate_.Open();
    if (!server_) return;  // it never listened
    server_->Stop();
    serving_.wait();
  }

  // A new connection still gets its answer.
  void ExpectServing() {
    HttpConnection connection(server_->port());
    EXPECT_EQ(connection.Request("GET", "/ping").body, "GET /ping ? 0:");
  }

  Gate gate_;
  std::unique_ptr<ConnectionServer> server_;
  std::future<Error> serving_;
};

TEST_F(ConnectionServerTest, KeepAliveAnswersRequestsInOrder) {
  HttpConnection connection(server_->port());
  for (int i = 0; i < 3; ++i) {
    const auto reply = connection.Request("GET", "/n" + std::to_string(i) + "?a=b");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "GET /n" + std::to_string(i) + " ?a=b 0:");
  }
  // Pipelined: both requests sent before either answer is read.
  connection.SendRaw(
      "GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().body, "GET /first ? 0:");
  EXPECT_EQ(connection.ReadReply().body, "GET /second ? 0:");
}

TEST_F(ConnectionServerTest, Http10KeepsTheConnectionOnlyWhenAsked) {
  HttpConnection keep(server_->port());
  keep.SendRaw("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(keep.ReadReply().Get("Connection"), "keep-alive");
  keep.SendRaw("GET /b HTTP/1.0\r\n\r\n");
  const auto last = keep.ReadReply();
  EXPECT_EQ(last.body, "GET /b ? 0:");
  EXPECT_EQ(last.Get("Connection"), "close");
  EXPECT_TRUE(keep.ClosedByPeer());
}

TEST_F(ConnectionServerTest, ChunkedBodyIsReadWhole) {
  HttpConnection connection(server_->port());
  connection.SendRaw(
      "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n<a>xy\r\n3\r\nz</\r\n2\r\na>\r\n0\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().body, "POST /up ? 10:<a>xyz</a>");
}

TEST_F(ConnectionServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  HttpConnection connection(server_->port());
  connection.SendRaw(
      "POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().status, 100);
  connection.SendRaw("abcd");
  const auto reply = connection.ReadReply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /up ? 4:abcd");
}

TEST_F(ConnectionServerTest, NoBodyOrHeaderLimitOfTheLibraryDefaults) {
  HttpConnection connection(server_->port());
  const std::string body(3 * 1024 * 1024 + 17, 'x');
  const std::string cookie(32 * 1024, 'c');
  const auto reply = connection.Request("POST", "/big", {{"Cookie", cookie}}, body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /big ? " + std::to_string(body.size()) + ":xxxxxxxxxxxxxxxx");
}

// A route that does not read its body gets it read and dropped, whatever its framing, and the
// connection goes on with the next request.
TEST_F(ConnectionServerTest, BodyOfARouteThatDoesNotReadItIsDropped) {
  HttpConnection connection(server_->port());
  const std::string body(8 * 1024 * 1024, 'x');
  EXPECT_EQ(connection.Request("POST", "/drop", {}, body).body, "POST /drop ? 0:");
  connection.SendRaw(
      "POST /drop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nabcde\r\n0\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().body, "POST /drop ? 0:");
  EXPECT_EQ(connection.Request("GET", "/next").body, "GET /next ? 0:");
}

// A request that no handler takes (a refusal, 404, 405) has its body read only when it is short
// and of announced length, so that the connection goes on. A client waiting for "100 Continue" is
// never asked for its body, and a long body is not received: the answer closes the connection.
TEST_F(ConnectionServerTest, BodyOfARequestNoHandlerTakesIsNeitherAskedForNorReadWhenLong) {
  {
    HttpConnection connection(server_->port());
    const auto answered =
        connection.Request("POST", "/none", {}, std::string(256 * 1024, 'x'));  // short: read
    EXPECT_EQ(answered.status, 404);
    EXPECT_EQ(answered.Get("Vary"), "Origin");
    EXPECT_EQ(answered.Get("Connection"), "<absent>");
    EXPECT_EQ(connection.Request("GET", "/next").body, "GET /next ? 0:");
  }
  const struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"waiting for 100 Continue",
       "POST /none HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"},
      {"chunked, of unknown length",
       "POST /none HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n"},
      {"longer than the bound", "POST /none HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                    std::to_string(256 * 1024 + 1) + "\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    HttpConnection connection(server_->port(), "127.0.0.1", 10s);
    connection.SendRaw(c.head);
    const auto answered = connection.ReadReply();
    EXPECT_EQ(answered.status, 404) << c.name;
    EXPECT_EQ(answered.Get("Connection"), "close") << c.name;
    EXPECT_TRUE(connection.ClosedByPeer()) << c.name;
  }

  // A client that goes on sending a long body regardless finds the connection closed (reset, or
  // a broken pipe) long before the body is through: the server does not receive it.
  HttpConnection connection(server_->port(), "127.0.0.1", 10s);
  const std::size_t length = std::size_t{1} << 30;
  connection.SendRaw("POST /none HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
                     "\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().status, 404);
  std::string failure = "all of it was sent";
  try {
    const std::string piece(16 << 20, 'x');
    for (std::size_t sent = 0; sent < length; sent += piece.size()) connection.SendRaw(piece);
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
  EXPECT_TRUE(failure.find("reset") != std::string::npos ||
              failure.find("pipe") != std::string::npos)
      << failure;
}

TEST_F(ConnectionServerTest, BodyReadErrorOnARouteThatReadsItIsAnswered500) {
  testing::LogCapture log;
  HttpConnection connection(server_->port());
  connection.SendRaw("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  const auto reply = connection.ReadReply();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.Get("Connection"), "close");
  EXPECT_TRUE(connection.ClosedByPeer());
  EXPECT_EQ(log.Count("Body read error: "), 1);
}

TEST_F(ConnectionServerTest, FaultInHandlerClosesOnlyThatConnection) {
  testing::LogCapture log;
  HttpConnection faulty(server_->port());
  faulty.SendRaw("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(faulty.ClosedByPeer());
  EXPECT_EQ(log.Count("Fault while serving GET /throw: boom"), 1);
  ExpectServing();
}

// A fault outside any handler escapes the completion handler that met it: each of the two serving
// threads meets one, and both must go on serving.
TEST_F(ConnectionServerTest, FaultOutsideHandlersKeepsEveryThreadServing) {
  testing::LogCapture log;
  for (int i = 0; i < 4; ++i) {
    HttpConnection faulty(server_->port());
    faulty.SendRaw("GET /throw-early HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(faulty.ClosedByPeer());
  }
  // The connection closes while the fault unwinds; its line is written once caught.
  for (int i = 0; i < 1000 && log.Count("Fault in the HTTP server: ") < 4; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.Count("Fault in the HTTP server: early boom"), 4);
  for (int i = 0; i < 4; ++i) ExpectServing();
}

TEST_F(ConnectionServerTest, MalformedRequestIsRefused) {
  HttpConnection connection(server_->port());
  connection.SendRaw("NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().status, 400);
  EXPECT_TRUE(connection.ClosedByPeer());
}

// Beast's own message keeps a field's name and value under 64 KiB and throws past that; every
// header within the 1 MiB header limit must be served, a larger one refused with 431.
TEST_F(ConnectionServerTest, LongHeadersAreServedOrRefusedWithinTheHeaderLimit) {
  constexpr std::size_t k64K = 64 * 1024;
  std::string many_fields;
  for (int i = 0; i < 5000; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string target;
    std::string fields;  // field lines after Host
    int status;          // 200: served (the connection stays), else refused and closed
    std::string seen;    // X-Fields of a served request: count/bytes
  } cases[] = {
      {"name just under 64 KiB", "/a", std::string(k64K - 1, 'n') + ": v\r\n", 200,
       "2/" + std::to_string(k64K - 1 + 1 + 4 + 1)},
      {"name over 64 KiB", "/a", std::string(70'000, 'n') + ": v\r\n", 200,
       "2/" + std::to_string(70'000 + 1 + 4 + 1)},
      {"value just under 64 KiB", "/a", "X-Long: " + std::string(k64K - 1, 'v') + "\r\n", 200,
       "2/" + std::to_string(6 + k64K - 1 + 4 + 1)},
      {"value over 64 KiB", "/a", "X-Long: " + std::string(100'000, 'v') + "\r\n", 200,
       "2/" + std::to_string(6 + 100'000 + 4 + 1)},
      {"many fields", "/a", many_fields, 200,
       "5001/" + std::to_string(many_fields.size() - 5000 * 4 + 5)},
      {"long target", "/" + std::string(70'000, 't') + "?q", "", 200, "1/5"},
      {"value over the header limit", "/a", "X-Long: " + std::string(1 << 20, 'v') + "\r\n", 431,
       ""},
      {"NUL in a value", "/a", std::string("X-Bad: a\0b\r\n", 12), 400, ""},
      {"control character in a value", "/a",
       "X-Bad: a\x01"
       "b\r\n",
       400, ""},
      {"DEL in a value", "/a",
       "X-Bad: a\x7f"
       "b\r\n",
       400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(server_->port());
    connection.SendRaw("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n");
    const auto reply = connection.ReadReply();
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.Get("X-Fields"), c.seen);
      EXPECT_EQ(connection.Request("GET", "/again").status, 200);
    } else {
      EXPECT_TRUE(connection.ClosedByPeer());
    }
  }
  ExpectServing();
}

// The serving threads (two here) never wait for a blocking handler: with more requests held on the
// blocking pool than there are serving threads, every other answer still comes at once, and a
// connection's answers keep their order.
TEST_F(ConnectionServerTest, BlockingHandlersDoNotHoldTheServingThreads) {
  constexpr int kHeld = 8;
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<HttpConnection>(server_->port()));
    held.back()->SendRaw(
        "GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(gate_.AwaitWaiting(kHeld));
  ExpectServing();
  HttpConnection other(server_->port());
  EXPECT_EQ(other.Request("GET", "/none").status, 404);
  EXPECT_EQ(other.Request("POST", "/up", {}, "abc").body, "POST /up ? 3:abc");
  gate_.Open();
  for (auto& connection : held) {
    EXPECT_EQ(connection->ReadReply().body, "GET /slow ? 0:");
    EXPECT_EQ(connection->ReadReply().body, "GET /after ? 0:");
  }
}

// Shutdown: the request being handled is answered, an idle connection is closed, no new connection
// is accepted, and Serve() returns.
TEST_F(ConnectionServerTest, ShutdownAnswersRequestsUnderWayAndEndsServe) {
  HttpConnection busy(server_->port());
  busy.SendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpConnection idle(server_->port());
  EXPECT_EQ(idle.Request("GET", "/a").status, 200);
  ASSERT_TRUE(gate_.AwaitWaiting(1));

  server_->Shutdown(30s);
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_THROW(HttpConnection refused(server_->port()), std::runtime_error);
  EXPECT_EQ(serving_.wait_for(0s), std::future_status::timeout);  // still answering `busy`
  gate_.Open();
  const auto reply = busy.ReadReply();
  EXPECT_EQ(reply.body, "GET /slow ? 0:");
  EXPECT_EQ(reply.Get("Connection"), "close");
  EXPECT_TRUE(busy.ClosedByPeer());
  ASSERT_EQ(serving_.wait_for(30s), std::future_status::ready);
}

// Requests still waiting for a blocking thread when the stop begins are not run: they are answered
// 503 with "Connection: close" at once, while those already running finish and are answered.
TEST_F(ConnectionServerTest, ShutdownAnswersRequestsStillQueuedForABlockingThread503AtOnce) {
  constexpr int kBlockingThreads = kDefaultBlockingThreads;  // the server's bound
  constexpr int kQueued = 4;
  std::vector<std::unique_ptr<HttpConnection>> running, queued;
  for (int i = 0; i < kBlockingThreads; ++i) {
    running.push_back(std::make_unique<HttpConnection>(server_->port()));
    running.back()->SendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(gate_.AwaitWaiting(kBlockingThreads));
  for (int i = 0; i < kQueued; ++i) {
    queued.push_back(std::make_unique<HttpConnection>(server_->port()));
    queued.back()->SendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Every one of them in the pool's queue, not merely past the dispatcher.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (server_->WaitingForABlockingThread() < kQueued &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server_->WaitingForABlockingThread(), static_cast<std::size_t>(kQueued));

  server_->Shutdown(30s);
  for (auto& connection : queued) {  // while every blocking thread is still held
    const auto reply = connection->ReadReply();
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.Get("Connection"), "close");
    EXPECT_TRUE(connection->ClosedByPeer());
  }
  gate_.Open();
  for (auto& connection : running) EXPECT_EQ(connection->ReadReply().body, "GET /slow ? 0:");
  ASSERT_EQ(serving_.wait_for(30s), std::future_status::ready);
}

// A handler that outlasts the grace period goes unanswered: Serve() returns without it.
TEST_F(ConnectionServerTest, ShutdownEndsServeAfterTheGracePeriod) {
  HttpConnection busy(server_->port());
  busy.SendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(gate_.AwaitWaiting(1));
  server_->Shutdown(100ms);
  ASSERT_EQ(serving_.wait_for(30s), std::future_status::ready);
  gate_.Open();  // the server's destructor waits for the handler
}

TEST_F(ConnectionServerTest, ManyConcurrentConnections) {
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (int i = 0; i < 64; ++i)
    connections.push_back(std::make_unique<HttpConnection>(server_->port()));
  for (auto& connection : connections) connection->SendRaw("GET /c HTTP/1.1\r\nHost: x\r\n\r\n");
  for (auto& connection : connections) EXPECT_EQ(connection->ReadReply().status, 200);
}

TEST(ConnectionServerListen, SecondListenerOnTheSamePortFails) {
  Gate gate;
  auto first = ConnectionServer::Listen(0, EchoRoutes(gate), 1);
  ASSERT_TRUE(first.has_value());
  auto second = ConnectionServer::Listen((*first)->port(), EchoRoutes(gate), 1);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("listen tcp :" + std::to_string((*first)->port())),
            std::string::npos);
}

// The service's own routes through a socket: a preflight whose Origin is far beyond 64 KiB is
// answered like any other from an origin not allowed.
TEST(ServiceOverSocket, LongOriginOnAPreflight) {
  testing::TestServer server;
  auto client = server.Connect();
  const auto reply = client.Request(
      "OPTIONS", "/records",
      {{"Origin", std::string(70'000, 'o')}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.All("Vary").size(), 3u);
  EXPECT_EQ(reply.Get("Access-Control-Allow-Origin"), "<absent>");
  EXPECT_EQ(client.Request("GET", "/ping").body, "pong");
}

// An upload from a foreign origin is refused on its head: the client waiting for "100 Continue"
// gets the refusal instead, and the connection closes, as its body may follow or not.
TEST(ServiceOverSocket, AForeignUploadIsRefusedWithoutAskingForItsBody) {
  testing::TestServer server;
  auto client = server.Connect();
  client.SendRaw(
      "POST /SCS/SCSServlet HTTP/1.1\r\nHost: x\r\nOrigin: https://elsewhere.example\r\n"
      "Expect: 100-continue\r\nContent-Length: 1000000000\r\n\r\n");
  const auto reply = client.ReadReply();
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "403 writes from this origin are not allowed\n");
  EXPECT_EQ(reply.Get("Connection"), "close");
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_TRUE(std::filesystem::is_empty(server.dir() / "records"));
}

// The log's destination as a stalled volume is: while held, every write waits.
class HeldLog final : public LogWriter {
 public:
  struct State {
    std::mutex hold;  // held by the test: writes wait on it
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  explicit HeldLog(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Result<std::size_t> Write(std::string_view line) override {
    std::lock_guard hold(state_->hold);
    std::lock_guard lock(state_->mutex);
    state_->messages.emplace_back(line.substr(20, line.size() - 21));  // without stamp and end
    return line.size();
  }

 private:
  std::shared_ptr<State> state_;
};

// A client repeating refused writes on keep-alive connections adds one line and then one count
// per minute, not a line each, and a log write that blocks holds up no serving thread: /ping is
// answered meanwhile. The count, written at the latest when the routes go, is exact.
TEST(ServiceOverSocket, RepeatedRefusalsAddAFewLinesAndNeverWaitForTheLog) {
  constexpr int kConnections = 6;
  constexpr int kWritesEach = 500;
  auto log = std::make_shared<HeldLog::State>();
  auto previous = SetLogDestination(std::make_unique<HeldLog>(log));
  const auto started = std::chrono::steady_clock::now();
  {
    testing::TestServer server;
    std::unique_lock hold(log->hold);
    std::vector<std::future<int>> clients;
    for (int c = 0; c < kConnections; ++c) {
      clients.push_back(std::async(std::launch::async, [&server] {
        HttpConnection client(server.port(), "127.0.0.1", 10s);
        int refused = 0;
        while (refused < kWritesEach && client.Exchange("POST", "/SCS/SCSServlet", "<forged/>",
                                                        {{"Origin", "https://evil.example"}})
                                                .status == 403) {
          ++refused;
        }
        return refused;
      }));
    }
    for (auto& client : clients) EXPECT_EQ(client.get(), kWritesEach);
    HttpConnection ping(server.port(), "127.0.0.1", 10s);
    EXPECT_EQ(ping.Request("GET", "/ping").body, "pong") << "with the log held";
    hold.unlock();
  }
  SetLogDestination(std::move(previous));
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
  std::lock_guard lock(log->mutex);
  ASSERT_FALSE(log->messages.empty());
  EXPECT_EQ(log->messages[0], "Refused POST /SCS/SCSServlet from origin \"https://evil.example\"");
  // One count per minute that passed, and one at the end.
  EXPECT_LE(log->messages.size(), 2u + static_cast<std::size_t>(minutes.count()));
  const std::regex summary(
      "Refused ([0-9]+) more writes from origin \"https://evil\\.example\" in the last minute");
  long long counted = 0;
  for (std::size_t i = 1; i < log->messages.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log->messages[i], match, summary)) << log->messages[i];
    counted += std::stoll(match[1]);
  }
  EXPECT_EQ(counted, kConnections * kWritesEach - 1);
}

}  // namespace
}  // namespace velmora::http
