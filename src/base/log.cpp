#include "base/log.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <thread>

#include "base/mutex.h"
#include "base/rate_limited_log.h"
#include "base/system_log.h"
#include "base/time.h"

namespace velmora {
namespace {

// The innermost lock of all but the writer's own: a line may be logged under any other lock.
Mutex& LogMutex() {
  static Mutex mutex;
  return mutex;
}

// Leaked on purpose: a fatal line ends the process without destructors, and lines may be written
// from threads that outlive main's locals.
std::unique_ptr<LogWriter>& Destination() REQUIRES(LogMutex()) {
  static auto* destination = new std::unique_ptr<LogWriter>();
  return *destination;
}

// The lines that the destination could not store, on their way to the system log. Made at the
// first such line, so that a process whose log works starts no thread for it; leaked on purpose, as
// the destination is, and its counts of the last minute are lost when the process ends.
RateLimitedLog& UnwrittenLines() {
  static auto* unwritten = new RateLimitedLog(RateLimitedLog::Options{
      .summary =
          [](std::optional<std::string_view>, std::int64_t count) {
            return "Could not write " + std::to_string(count) +
                   " more lines to the log file in the last minute";
          },
      .write =
          [](const std::string& message) {
            platform::ReportToSystemLog(platform::SystemEvent::kLogFileRefused, message);
          },
  });
  return *unwritten;
}

std::string LineNow(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  return FormatLogLine(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count(),
                       message);
}

// Hands the line for `message`, stamped now, to the destination. A line it cannot store goes to
// the system log, unless `report_unwritten` is false (the caller reports the message there itself).
void Deliver(std::string_view message, bool report_unwritten = true) {
  const std::string line = LineNow(message);
  MutexLock lock(LogMutex());
  auto& destination = Destination();
  if (!destination) return;  // lines discarded on purpose
  auto written = destination->Write(line);
  if (!written && report_unwritten) {
    // One key for every line: it is the log file that fails, whatever the line says.
    UnwrittenLines().Note(
        "", std::string(message) + " (not in the log file: " + written.error().message + ")");
  }
}

}  // namespace

std::unique_ptr<LogWriter> SetLogDestination(std::unique_ptr<LogWriter> writer) {
  MutexLock lock(LogMutex());
  std::swap(Destination(), writer);
  return writer;
}

bool LogWithin(std::chrono::milliseconds limit, std::string_view message) noexcept {
  try {
    auto written = std::make_shared<std::promise<void>>();
    auto done = written->get_future();
    // On a thread of its own, which may stay blocked when the caller goes on.
    std::thread([message = std::string(message), written] {
      Deliver(message);
      written->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
  } catch (...) {
    return false;
  }
}

void LogCurrentFault(std::string_view where) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& fault) {
      Logf("Fault in %v: %v", where, fault.what());
    } catch (...) {
      Logf("Fault in %v: %v", where, "unknown exception");
    }
  } catch (...) {
    // No memory for the line: there is nowhere else to report it.
  }
}

std::string FormatLogLine(long long unix_seconds, std::string_view message) {
  const CivilTime civil = ToCivil(LocalTimeAt(unix_seconds));
  char stamp[40];
  char* const stamp_end = WriteDateAndTime(stamp, civil, '/', ' ', ':');
  std::string line;
  line.reserve(static_cast<std::size_t>(stamp_end - stamp) + 2 + message.size());
  line.append(stamp, stamp_end);
  line += ' ';
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

namespace log_internal {

std::string FormatWithArgs(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'v') {
      out += next != args.end() ? *next++ : std::string_view("%!v(MISSING)");
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void WriteLine(std::string_view message) {
  Deliver(message);
}

void WriteAlertLine(platform::SystemEvent event, std::string_view message) {
  Deliver(message, /*report_unwritten=*/false);
  platform::ReportToSystemLog(event, message);
}

}  // namespace log_internal
}  // namespace velmora
