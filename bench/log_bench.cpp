// What a log line costs: the caller's share (stamp and hand-over), the time until it is in the
// file (the hand-over, the writer thread's wake-up and the write), and the floor of a direct write
// of the same line by the caller, which is what every caller paid when the log had no thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/log_queue.h"
#include "base/real_file_system.h"
#include "base/rotating_writer.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

constexpr const char* kMessage = "Can not parse XML: no element found at line 1, column 18";

RotatingWriter::Options LogFileIn(const testing::TempDir& dir) {
  RotatingWriter::Options options;
  options.folder = dir.str();
  options.file_name = "velmora.log";
  options.size_limit = 100 * 1024 * 1024;
  options.max_backups = 3;
  options.max_age = std::chrono::hours(7 * 24);
  return options;
}

// The caller's share: it never waits for the write.
void BM_LogfHandOver(benchmark::State& state) {
  testing::TempDir dir;
  auto previous =
      SetLogDestination(std::make_unique<RotatingWriter>(RealFileSystem(), LogFileIn(dir)));
  for (auto _ : state) Logf("%v", kMessage);
  (void)FlushLog(std::chrono::seconds(60));
  SetLogDestination(std::move(previous));
}
BENCHMARK(BM_LogfHandOver);

// One line handed over and waited for with FlushLog, as the end of a run does (the file's queue,
// the refused lines' counts, the system log's queue).
void BM_LogfUntilWritten(benchmark::State& state) {
  testing::TempDir dir;
  auto previous =
      SetLogDestination(std::make_unique<RotatingWriter>(RealFileSystem(), LogFileIn(dir)));
  for (auto _ : state) {
    Logf("%v", kMessage);
    (void)FlushLog(std::chrono::seconds(60));
  }
  SetLogDestination(std::move(previous));
}
BENCHMARK(BM_LogfUntilWritten);

// The time a line takes to reach the file through the queue alone: the hand-over, the writer
// thread's wake-up and the write.
void BM_QueueUntilWritten(benchmark::State& state) {
  testing::TempDir dir;
  RotatingWriter writer(RealFileSystem(), LogFileIn(dir));
  LogQueue queue(LogQueue::Options{
      .write = [&writer](const LogQueue::Line& line) { (void)writer.Write(line.text); },
      .dropped = {},
  });
  for (auto _ : state) {
    const auto now = std::chrono::system_clock::now();
    queue.Push(
        {.text = FormatLogLine(
             std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count(), kMessage)});
    (void)queue.FlushUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
}
BENCHMARK(BM_QueueUntilWritten);

// The same line stamped and written by the caller itself.
void BM_DirectWrite(benchmark::State& state) {
  testing::TempDir dir;
  RotatingWriter writer(RealFileSystem(), LogFileIn(dir));
  for (auto _ : state) {
    const auto now = std::chrono::system_clock::now();
    const std::string line = FormatLogLine(
        std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count(), kMessage);
    benchmark::DoNotOptimize(writer.Write(line));
  }
}
BENCHMARK(BM_DirectWrite);

}  // namespace
}  // namespace velmora
