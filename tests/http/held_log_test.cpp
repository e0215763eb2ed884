// The serving threads with the log's destination held, as a hung disk or a FIFO that nobody reads
// holds it: handlers that log and connections whose bodies break off (logged by the serving
// thread itself) are all answered, and once the destination goes on, the lines arrive in the order
// they were logged, with the count of those that did not fit while it was held.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "http/connection_server.h"
#include "support/http_client.h"
#include "support/serving_threads.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;

// Every write waits until the test releases it.
class HeldWriter : public LogWriter {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    std::vector<std::string> messages;  // without date and time
  };
  explicit HeldWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Result<std::size_t> Write(std::string_view line) override {
    std::unique_lock lock(state_->mutex);
    state_->released_changed.wait(lock, [&] { return state_->released; });
    const std::size_t stamp_end = line.find(' ', line.find(' ') + 1) + 1;
    state_->messages.emplace_back(line.substr(stamp_end, line.size() - stamp_end - 1));
    return line.size();
  }

 private:
  std::shared_ptr<State> state_;
};

// "/log?n=N&pad=P" logs "request N" and P bytes more on the serving thread, then answers; POST
// reads a body.
Dispatcher LoggingRoutes() {
  return [](const Request& head, Response&) -> Route {
    Route route;
    route.reads_body = head.method == "POST";
    route.handler = [](Request request, Respond respond) {
      if (request.path == "/log") {
        const std::size_t amp = request.query.find("&pad=");
        const std::string n = request.query.substr(2, amp - 2);
        const std::size_t pad =
            amp == std::string::npos ? 0 : std::stoul(request.query.substr(amp + 5));
        Logf("request %v%v", n, std::string(pad, '.'));
      }
      Response answer;
      answer.body = "ok";
      respond(std::move(answer));
    };
    return route;
  };
}

TEST(HeldLog, ServingGoesOnAndTheLinesComeInOrderOnceReleased) {
  auto state = std::make_shared<HeldWriter::State>();
  auto previous = SetLogDestination(std::make_unique<HeldWriter>(state));
  auto release = [&] {
    std::lock_guard lock(state->mutex);
    state->released = true;
    state->released_changed.notify_all();
  };
  // Released on every way out, so that the log's thread never stays held past the test.
  std::unique_ptr<void, std::function<void(void*)>> released_at_end(
      reinterpret_cast<void*>(1), [&](void*) {
        release();
        (void)FlushLog(30s);
        SetLogDestination(std::move(previous));
      });

  auto server = ConnectionServer::Listen(0, LoggingRoutes(), testing::ServingThreads());
  ASSERT_TRUE(server) << server.error().message;
  std::thread serving([&] { (*server)->Serve(); });

  constexpr int kSmall = 40;
  constexpr int kCutOff = 10;
  constexpr int kLarge = 300;
  constexpr std::size_t kPad = 64 * 1024;  // 300 of them are more than the queue holds
  {
    testing::HttpConnection client((*server)->port());
    for (int i = 0; i < kSmall; ++i) {
      EXPECT_EQ(client.Request("GET", "/log?n=" + std::to_string(i)).body, "ok") << i;
    }
  }
  for (int i = 0; i < kCutOff; ++i) {
    testing::HttpConnection client((*server)->port());
    client.SendRaw("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n<cut off");
  }
  {
    testing::HttpConnection client((*server)->port());
    EXPECT_EQ(client.Request("GET", "/quiet").body, "ok");
    for (int i = 0; i < kLarge; ++i) {
      const std::string target =
          "/log?n=" + std::to_string(kSmall + i) + "&pad=" + std::to_string(kPad);
      ASSERT_EQ(client.Request("GET", target).body, "ok") << i;
    }
  }
  EXPECT_FALSE(FlushLog(10ms));  // nothing is written while held
  release();
  ASSERT_TRUE(FlushLog(30s));
  (*server)->Stop();
  serving.join();

  std::lock_guard lock(state->mutex);
  // The cut-off bodies are logged whenever their connections' ends are read: set them apart.
  std::vector<std::string> messages;
  int body_errors = 0;
  for (const std::string& message : state->messages) {
    if (message.starts_with("Body read error: ")) {
      ++body_errors;
    } else {
      messages.push_back(message);
    }
  }
  std::size_t at = 0;
  for (int i = 0; i < kSmall; ++i, ++at) {
    ASSERT_LT(at, messages.size());
    EXPECT_EQ(messages[at], "request " + std::to_string(i));
  }
  // The large lines in their order, up to where the queue was full; then the count of the rest.
  int written = 0;
  for (; at < messages.size() && messages[at].starts_with("request "); ++at, ++written) {
    EXPECT_EQ(messages[at], "request " + std::to_string(kSmall + written) + std::string(kPad, '.'));
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kLarge);
  ASSERT_EQ(at + 1, messages.size());
  const std::regex dropped(
      "Dropped ([0-9]+) log lines: the log file was not taking them as fast "
      "as they came");
  std::smatch count;
  ASSERT_TRUE(std::regex_match(messages[at], count, dropped)) << messages[at];
  // Every line is accounted for: written, or counted among the dropped.
  EXPECT_EQ(written + body_errors + std::stoi(count[1]), kLarge + kCutOff);
}

}  // namespace
}  // namespace velmora::http
