// The service's full request path (CORS, router, handlers, record service) served in-process on
// an ephemeral port, over a temporary working folder with records/ and archive/.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/real_file_system.h"
#include "http/connection_server.h"
#include "http/http_server.h"
#include "service/record_service.h"
#include "support/http_client.h"
#include "support/serving_threads.h"
#include "support/temp_dir.h"

namespace velmora::testing {

class TestServer {
 public:
  explicit TestServer(Clock clock = SystemNow) {
    std::filesystem::create_directories(dir_ / "records");
    std::filesystem::create_directories(dir_ / "archive");
    service_ = std::make_unique<RecordService>(RecordService::Options{
        .root = dir_.str(), .clock = std::move(clock), .file_system = RealFileSystem()});
    auto server =
        http::ConnectionServer::Listen(0, http::BuildServiceRoutes(*service_), ServingThreads());
    // A constructor cannot ASSERT, and a test cannot go on without its server: the exception ends
    // this test, which GoogleTest reports as failed with the message, and no other.
    if (!server) {
      throw std::runtime_error("the test server did not listen: " + server.error().message);
    }
    server_ = std::move(*server);
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~TestServer() {
    server_->Stop();
    thread_.join();
  }

  std::uint16_t port() const { return server_->port(); }
  const TempDir& dir() const { return dir_; }
  RecordService& service() { return *service_; }
  HttpConnection Connect() const { return HttpConnection(port()); }

 private:
  TempDir dir_;
  std::unique_ptr<RecordService> service_;
  std::unique_ptr<http::ConnectionServer> server_;
  std::thread thread_;
};

}  // namespace velmora::testing
