// A peer that vanishes in the middle of an upload is noticed by TCP keep-alive: the server ends
// that connection by itself, freeing its session and partial body, while a live client that sends
// slowly is served to the end. The vanished peer is a client in a network namespace of its own,
// joined to the server's by a veth pair whose far end is then taken down, so that no packet of
// either side reaches the other any more. Needs root (namespaces and links); skipped otherwise.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/connection_server.h"
#include "support/http_client.h"
#include "support/serving_threads.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpConnection;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs steps on a thread of its own in a new network namespace (a thread's namespace is its own,
// and the commands it starts inherit it).
class NamespaceThread {
 public:
  NamespaceThread() : thread_([this] { Loop(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~NamespaceThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool entered() const { return tid_ != -1; }
  pid_t tid() const { return tid_; }
  // Runs `step` there and waits for it.
  void Do(std::function<void()> step) {
    std::unique_lock lock(mutex_);
    step_ = std::move(step);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !step_; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    tid_ = unshare(CLONE_NEWNET) == 0 ? gettid() : -1;
    ready_ = true;
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || step_; });
      if (quit_) return;
      lock.unlock();
      step_();
      lock.lock();
      step_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool quit_ = false;
  pid_t tid_ = -1;
  std::function<void()> step_;
  std::thread thread_;  // last: it uses everything above
};

// Reads every body to its end and answers with its length.
Dispatcher LengthRoutes() {
  return [](const Request&, Response&) -> Route {
    return Route{.handler =
                     [](Request request, Respond respond) {
                       Response response;
                       response.body = std::to_string(request.body.size());
                       respond(std::move(response));
                     },
                 .reads_body = true};
  };
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(KeepAlive, VanishedPeerIsClosedWhileASlowOneIsServed) {
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace (needs root)";
  ASSERT_TRUE(Shell("ip link set lo up")) << "iproute2's ip is needed";
  NamespaceThread far;
  ASSERT_TRUE(far.entered());
  ASSERT_TRUE(Shell("ip link add vserver type veth peer name vclient"));
  ASSERT_TRUE(Shell("ip link set vclient netns " + std::to_string(far.tid())));
  ASSERT_TRUE(Shell("ip addr add 10.77.0.1/24 dev vserver && ip link set vserver up"));
  bool far_up = false;
  far.Do([&] { far_up = Shell("ip addr add 10.77.0.2/24 dev vclient && ip link set vclient up"); });
  ASSERT_TRUE(far_up);

  auto server = ConnectionServer::Listen(0, LengthRoutes(), testing::ServingThreads(),
                                         KeepAliveProbes{.idle = 1s, .interval = 1s, .count = 2});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  std::thread serving([&] { (*server)->Serve(); });
  const std::uint16_t port = (*server)->port();
  const std::string head = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n";

  std::unique_ptr<HttpConnection> vanishing;
  far.Do([&] {
    vanishing = std::make_unique<HttpConnection>(port, "10.77.0.1");
    vanishing->SendRaw(head + std::string(256 * 1024, 'v'));
  });
  HttpConnection slow(port);
  slow.SendRaw(head);
  ASSERT_TRUE(WaitFor([&] { return (*server)->OpenConnections() == 2; }, 10s));

  // The far end goes silent for good: the server's probes go unanswered.
  bool far_down = false;
  far.Do([&] { far_down = Shell("ip link set vclient down"); });
  ASSERT_TRUE(far_down);
  // The slow client sends a piece every 200 ms, longer than the probes need to give up.
  const auto started = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  bool vanished_closed = false;
  for (int piece = 0; piece < 32; ++piece) {
    slow.SendRaw(std::string(1048576 / 32, 's'));
    sent += 1048576 / 32;
    if (piece < 31) std::this_thread::sleep_for(200ms);
    if (!vanished_closed && (*server)->OpenConnections() == 1) {
      vanished_closed = true;
      std::printf(
          "vanished peer closed after %.1f s\n",
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
  }
  const auto reply = slow.ReadReply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(sent));
  EXPECT_TRUE(vanished_closed || WaitFor([&] { return (*server)->OpenConnections() == 1; }, 10s))
      << "the vanished peer's connection is still open";

  (*server)->Stop();
  serving.join();
  far.Do([&] { vanishing.reset(); });
}

}  // namespace
}  // namespace velmora::http
