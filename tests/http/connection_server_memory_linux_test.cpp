// What an idle keep-alive connection holds: its read buffer, grown to a long request head, goes
// back once the request is answered. Measured as the bytes the allocator has handed out (glibc's
// mallinfo2), which neither the core count nor the allocator's kept free memory changes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_server.h"

namespace velmora::http {
namespace {

using testing::HttpConnection;

long long HeapBytesInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

TEST(ConnectionServerMemory, IdleConnectionsDoNotKeepTheirLongestRequestHead) {
  testing::TestServer server;
  constexpr int kConnections = 32;
  const std::string long_target = "/ping?padding=" + std::string(1000 << 10, 'p');
  server.Connect().Request("GET", "/ping");  // the server's threads have started and allocated

  const long long before = HeapBytesInUse();
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_EQ(connections.back()->Request("GET", long_target).body, "pong");
    // Once this is answered, the session has passed the point where it gives its buffer back.
    ASSERT_EQ(connections.back()->Request("GET", "/ping").body, "pong");
  }
  const long long grown = HeapBytesInUse() - before;

  // Kept, each of them would hold 1000 KiB: 32 MiB in all.
  EXPECT_LT(grown, 4 << 20) << kConnections << " idle connections hold " << (grown >> 10) << " KiB";
}

}  // namespace
}  // namespace velmora::http
