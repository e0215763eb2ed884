// The process-wide log output. A line is "yyyy/mm/dd hh:mm:ss <message>\n" in local time.
// Format texts use the directive %v, replaced by the arguments in order: a text unchanged,
// an Error by its message.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log_writer.h"
#include "base/system_log.h"

namespace velmora {

// Replaces the destination of every later line, once the lines handed over so far are written;
// the previous destination is returned so that tests can restore it. Passing nullptr discards
// lines.
std::unique_ptr<LogWriter> SetLogDestination(std::unique_ptr<LogWriter> writer);

namespace log_internal {
inline std::string_view AsText(std::string_view text) {
  return text;
}
inline std::string_view AsText(const std::string& text) {
  return text;
}
inline std::string_view AsText(const char* text) {
  return text;
}
inline std::string_view AsText(const Error& error) {
  return error.message;
}

// Not named FormatMessage: <windows.h> defines that as a macro.
std::string FormatWithArgs(std::string_view format, std::initializer_list<std::string_view> args);
void WriteLine(std::string_view message) noexcept;
void WriteAlertLine(platform::SystemEvent event, std::string_view message) noexcept;
}  // namespace log_internal

// Builds the message of a log line (without date, time or line end).
template <typename... Args>
std::string FormatLogMessage(std::string_view format, const Args&... args) {
  return log_internal::FormatWithArgs(format, {log_internal::AsText(args)...});
}

// Writes one line: stamps it now and hands it to the log's writer thread, returning at once, so
// that no caller ever waits on the disk. The writer thread writes the lines in the order they were
// handed over. While the destination does not keep up, up to some megabytes of lines wait; past
// that, lines are dropped and one line then says how many. A line that the destination cannot
// store goes to the system log instead (base/system_log.h): the first after a quiet minute in full
// with the destination's error, the next ones as one count per minute ("Could not write N more
// lines to the log file in the last minute").
template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  log_internal::WriteLine(FormatLogMessage(format, args...));
}

// Writes one line to the log as Logf does and, whatever the destination does, an entry of kind
// `event` to the system log, which has a writer thread of its own: for a failure that ends the
// service (a folder that cannot be made, a port that is taken) or a stop that overran, which must
// reach someone even when the log file lives on the failed disk. Returns at once.
template <typename... Args>
void Alertf(platform::SystemEvent event, std::string_view format, const Args&... args) {
  log_internal::WriteAlertLine(event, FormatLogMessage(format, args...));
}

// Waits until every line handed over so far is written, to the log file and to the system log,
// and the counts of the lines the log file refused that no summary has given yet are written
// too, or until `limit` has passed; returns whether all was written. For the end of the process
// (an orderly stop, a failed start, a stop that overran), which must not wait on a hung disk or a
// stalled pipe for longer than that.
bool FlushLog(std::chrono::milliseconds limit) noexcept;

// Writes "Fault in <where>: <what the exception says>" for the exception being handled: call it
// only inside a catch block. Never throws; without memory even for the line, the line is lost.
void LogCurrentFault(std::string_view where) noexcept;

// The complete line for `message` at Unix time `unix_seconds`, in the local zone. Exposed for
// tests.
std::string FormatLogLine(long long unix_seconds, std::string_view message);

}  // namespace velmora
