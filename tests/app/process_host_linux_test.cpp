// The signal watcher of a copy run by hand or by a unit file (Linux): whatever the stop it asks for
// does, the process ends in order, with one log line for what went wrong. Each case runs in a
// child process of its own, which the watcher ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "app/process_host.h"
#include "base/log.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Log lines go to standard error, where the parent of a death test reads them.
class StandardErrorLog final : public LogWriter {
 public:
  Result<std::size_t> Write(std::string_view line) override {
    return static_cast<std::size_t>(::write(STDERR_FILENO, line.data(), line.size()));
  }
};

// Starts the watcher as the program does, then has the signal arrive; returns only if the
// process was not ended.
void SignalThroughTheWatcher(std::function<void()> request_stop) {
  SetLogDestination(std::make_unique<StandardErrorLog>());
  StopOnTerminationSignals(std::move(request_stop), 200ms);
  ::kill(::getpid(), SIGTERM);
  std::this_thread::sleep_for(10s);
}

TEST(StopOnTerminationSignals, AStopThatHangsEndsAtTheDeadlineWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalThroughTheWatcher([] {}), ::testing::ExitedWithCode(0),
              "Stop took longer than 1 s: ending with requests still running\n$");
}

TEST(StopOnTerminationSignals, AFaultInTheStopIsLoggedAndTheProcessStillEndsInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalThroughTheWatcher([] { throw std::bad_alloc(); }), ::testing::ExitedWithCode(0),
              "Fault in the stop on a signal: std::bad_alloc\n.*Stop took longer than 1 s");
}

}  // namespace
}  // namespace velmora
