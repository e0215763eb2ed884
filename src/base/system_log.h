// The system's own log, for what must reach someone when the log file cannot take it: standard
// error on Linux (the journal, when the service runs under its systemd unit), the Application
// event log under the source "Velmora" on Windows (registered by the installer with velmora.exe
// as its message file). Implemented in system_log_linux.cpp and system_log_windows.cpp.
#pragma once

#include <string_view>

namespace velmora::platform {

// Writes `message` (one log message, without date and time: the system log stamps its own) as one
// entry, reported as an error. Never throws; a message that the system refuses is lost.
void ReportToSystemLog(std::string_view message) noexcept;

}  // namespace velmora::platform
