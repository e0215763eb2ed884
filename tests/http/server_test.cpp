// The HTTP server through a real socket, in-process on an ephemeral port.
#include "http/server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/http_client.h"
#include "support/log_capture.h"

namespace velmora::http {
namespace {

using testing::HttpConnection;

// Echoes what the handler saw, so the tests can check framing; "/throw" faults.
void EchoHandler(Response& response, const Request& request) {
  if (request.path == "/throw") throw std::runtime_error("boom");
  response.Set("Content-Type", "text/plain");
  response.body = request.method + " " + request.path + " ?" + request.query + " " +
                  std::to_string(request.body.size()) + ":" + request.body.substr(0, 16);
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    auto server = Server::Listen(0, EchoHandler, 2);
    EXPECT_TRUE(server.has_value());
    server_ = std::move(*server);
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~ServerTest() override {
    server_->Stop();
    thread_.join();
  }

  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, KeepAliveAnswersRequestsInOrder) {
  HttpConnection connection(server_->port());
  for (int i = 0; i < 3; ++i) {
    const auto reply = connection.Request("GET", "/n" + std::to_string(i) + "?a=b");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "GET /n" + std::to_string(i) + " ?a=b 0:");
  }
  // Pipelined: both requests sent before either answer is read.
  connection.SendRaw("GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().body, "GET /first ? 0:");
  EXPECT_EQ(connection.ReadReply().body, "GET /second ? 0:");
}

TEST_F(ServerTest, Http10KeepsTheConnectionOnlyWhenAsked) {
  HttpConnection keep(server_->port());
  keep.SendRaw("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(keep.ReadReply().Get("Connection"), "keep-alive");
  keep.SendRaw("GET /b HTTP/1.0\r\n\r\n");
  const auto last = keep.ReadReply();
  EXPECT_EQ(last.body, "GET /b ? 0:");
  EXPECT_EQ(last.Get("Connection"), "close");
  EXPECT_TRUE(keep.ClosedByPeer());
}

TEST_F(ServerTest, ChunkedBodyIsReadWhole) {
  HttpConnection connection(server_->port());
  connection.SendRaw(
      "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n<a>xy\r\n3\r\nz</\r\n2\r\na>\r\n0\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().body, "POST /up ? 10:<a>xyz</a>");
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  HttpConnection connection(server_->port());
  connection.SendRaw("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().status, 100);
  connection.SendRaw("abcd");
  const auto reply = connection.ReadReply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /up ? 4:abcd");
}

TEST_F(ServerTest, NoBodyOrHeaderLimitOfTheLibraryDefaults) {
  HttpConnection connection(server_->port());
  const std::string body(3 * 1024 * 1024 + 17, 'x');
  const std::string cookie(32 * 1024, 'c');
  const auto reply = connection.Request("POST", "/big", {{"Cookie", cookie}}, body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /big ? " + std::to_string(body.size()) + ":xxxxxxxxxxxxxxxx");
}

TEST_F(ServerTest, FaultInHandlerClosesOnlyThatConnection) {
  testing::LogCapture log;
  HttpConnection faulty(server_->port());
  faulty.SendRaw("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(faulty.ClosedByPeer());
  EXPECT_EQ(log.Count("Fault while serving GET /throw: boom"), 1);
  HttpConnection healthy(server_->port());
  EXPECT_EQ(healthy.Request("GET", "/ok").status, 200);
}

TEST_F(ServerTest, MalformedRequestIsRefused) {
  HttpConnection connection(server_->port());
  connection.SendRaw("NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(connection.ReadReply().status, 400);
  EXPECT_TRUE(connection.ClosedByPeer());
}

TEST_F(ServerTest, ManyConcurrentConnections) {
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (int i = 0; i < 64; ++i) connections.push_back(std::make_unique<HttpConnection>(server_->port()));
  for (auto& connection : connections) connection->SendRaw("GET /c HTTP/1.1\r\nHost: x\r\n\r\n");
  for (auto& connection : connections) EXPECT_EQ(connection->ReadReply().status, 200);
}

TEST(ServerListen, SecondListenerOnTheSamePortFails) {
  auto first = Server::Listen(0, EchoHandler, 1);
  ASSERT_TRUE(first.has_value());
  auto second = Server::Listen((*first)->port(), EchoHandler, 1);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("listen tcp :" + std::to_string((*first)->port())),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::http
