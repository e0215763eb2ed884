// The system's own log, for what must reach someone when the log file cannot take it: standard
// error on Linux (the journal, when the service runs under its systemd unit), the Application
// event log under the source "Velmora" on Windows (registered by the installer with velmora.exe
// as its message file). Implemented in system_log_linux.cpp and system_log_windows.cpp.
#pragma once

#include <string_view>

namespace velmora::platform {

// The kinds of entry the service writes to the system log. Each value is the entry's event ID in
// the Application log, which alert rules match: an ID never changes meaning or number from one
// version to the next, and a new kind takes a new number.
enum class SystemEvent : unsigned {
  kServerFailed = 100,      // error: the port could not be taken, or serving ended
  kDataFolderFailed = 101,  // error: the data folder could not be entered or a working folder made
  kLogFileRefused = 200,    // warning: the log file refused a line (the line and why)
  kLogFileRefusedMore = 201,  // warning: how many more lines it refused in the last minute
  kStopOverran = 300,         // warning: a stop overran its deadline and the process was ended
};

// Whether entries of `event` are errors (the service cannot do its work) or warnings (it goes on).
constexpr bool IsError(SystemEvent event) {
  return event == SystemEvent::kServerFailed || event == SystemEvent::kDataFolderFailed;
}

// Writes `message` (one log message, without date and time: the system log stamps its own) as one
// entry of kind `event`. Never throws; a message that the system refuses is lost. May block while
// the system log does (a full pipe on standard error): call it only from a thread that may wait.
void ReportToSystemLog(SystemEvent event, std::string_view message) noexcept;

}  // namespace velmora::platform
