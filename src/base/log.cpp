#include "base/log.h"

#include <exception>

#include "base/log_queue.h"
#include "base/mutex.h"
#include "base/rate_limited_log.h"
#include "base/system_log.h"
#include "base/time.h"

namespace velmora {
namespace {

using platform::SystemEvent;

// What the file writer does with a line the destination cannot store.
enum FileLineTag : unsigned {
  kReportUnwritten = 0,  // a plain line: it goes to the system log instead (rate-limited)
  kReportedApart = 1,    // an alert: the system log has its own copy already
};

// Queue bounds. A line is about a hundred bytes: the file's queue holds some tens of thousands
// while the disk stalls. The system log gets the first refused line per minute and its count,
// and the alerts, a handful: its bound only keeps a runaway from taking the memory.
constexpr std::size_t kFileQueueBytes = 8 << 20;
constexpr std::size_t kSystemLogQueueBytes = 1 << 20;

// Held by the file writer thread while it writes a line, and by SetLogDestination: the innermost
// lock of all. No caller of Logf takes it.
Mutex& DestinationMutex() {
  static Mutex mutex;
  return mutex;
}

// The objects below are leaked on purpose: lines may be handed over by threads that outlive
// main's locals, and a writer thread stuck on a hung disk must find them when it goes on.
std::unique_ptr<LogWriter>& Destination() REQUIRES(DestinationMutex()) {
  static auto* destination = new std::unique_ptr<LogWriter>();
  return *destination;
}

std::string LineNow(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  return FormatLogLine(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count(),
                       message);
}

// The message of a line made by FormatLogLine: what follows the date and the time, without the
// line end.
std::string_view MessageOf(std::string_view line) {
  const std::size_t date_end = line.find(' ');
  const std::size_t time_end =
      date_end == std::string_view::npos ? date_end : line.find(' ', date_end + 1);
  if (time_end != std::string_view::npos) line.remove_prefix(time_end + 1);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// Entries for the system log, written by a thread of their own: a stalled pipe on standard error
// holds up neither the log file nor the caller, and a hung disk does not hold up the alerts.
LogQueue& SystemLogEntries() {
  static auto* queue = new LogQueue(LogQueue::Options{
      .max_bytes = kSystemLogQueueBytes,
      .write =
          [](const LogQueue::Line& entry) {
            platform::ReportToSystemLog(static_cast<SystemEvent>(entry.tag), entry.text);
          },
      .dropped = {},
  });
  return *queue;
}

// The lines that the destination could not store, on their way to the system log: the first
// after a quiet minute in full, then a count per minute. Its thread starts at the first such line.
RateLimitedLog& UnwrittenLines() {
  static auto* unwritten = new RateLimitedLog(RateLimitedLog::Options{
      .summary =
          [](std::optional<std::string_view>, std::int64_t count) {
            return "Could not write " + std::to_string(count) +
                   " more lines to the log file in the last minute";
          },
      .write =
          [](const std::string& message, RateLimitedLog::Entry entry) {
            const SystemEvent event = entry == RateLimitedLog::Entry::kFirst
                                          ? SystemEvent::kLogFileRefused
                                          : SystemEvent::kLogFileRefusedMore;
            SystemLogEntries().Push({.text = message, .tag = static_cast<unsigned>(event)});
          },
  });
  return *unwritten;
}

void WriteToDestination(const LogQueue::Line& line) {
  Result<std::size_t> written = 0;
  {
    MutexLock lock(DestinationMutex());
    auto& destination = Destination();
    if (!destination) return;  // lines discarded on purpose
    written = destination->Write(line.text);
  }
  if (!written && line.tag == kReportUnwritten) {
    // One key for every line: it is the log file that fails, whatever the line says.
    UnwrittenLines().Note("", std::string(MessageOf(line.text)) +
                                  " (not in the log file: " + written.error().message + ")");
  }
}

// The lines for the log file, written by one thread in the order they were handed over.
LogQueue& FileLines() {
  static auto* queue = new LogQueue(LogQueue::Options{
      .max_bytes = kFileQueueBytes,
      .write = WriteToDestination,
      .dropped =
          [](std::int64_t count) {
            return LogQueue::Line{
                .text = LineNow(FormatLogMessage(
                    "Dropped %v log lines: the log file was not taking them as fast as they came",
                    std::to_string(count))),
                .tag = kReportUnwritten};
          },
  });
  return *queue;
}

}  // namespace

std::unique_ptr<LogWriter> SetLogDestination(std::unique_ptr<LogWriter> writer) {
  // The lines handed over so far belong to the destination they were written for.
  (void)FileLines().FlushUntil(std::chrono::steady_clock::now() + std::chrono::hours(24));
  MutexLock lock(DestinationMutex());
  std::swap(Destination(), writer);
  return writer;
}

bool FlushLog(std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // In this order: the file's lines first, since those it refuses add to the counts, then the
  // counts, then the system log that the counts and the alerts go to.
  bool done = FileLines().FlushUntil(deadline);
  UnwrittenLines().SummariseOpenCounts();
  done = UnwrittenLines().FlushUntil(deadline) && done;
  return SystemLogEntries().FlushUntil(deadline) && done;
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

void WriteLine(std::string_view message) noexcept {
  try {
    FileLines().Push({.text = LineNow(message), .tag = kReportUnwritten});
  } catch (...) {
    // No memory for the line: it is lost.
  }
}

void WriteAlertLine(SystemEvent event, std::string_view message) noexcept {
  try {
    FileLines().Push({.text = LineNow(message), .tag = kReportedApart});
    SystemLogEntries().Push({.text = std::string(message), .tag = static_cast<unsigned>(event)});
  } catch (...) {
    // No memory for the line: it is lost.
  }
}

}  // namespace log_internal
}  // namespace velmora
