// What one run of the check found, and the ways it is shown: the lines a person reads, the status
// line with performance data that a monitoring tool reads (exit 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN), and one JSON document of the same verdicts for scripts (PowerShell's
// ConvertFrom-Json, a deployment tool's detection script, an RMM agent).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/installation_verdicts.h"
#include "check/verdict.h"

namespace velmora::check {

// What the run measured; nothing for what it did not reach.
struct CheckFigures {
  std::optional<std::chrono::microseconds> ping;     // the /ping exchange
  std::optional<std::chrono::microseconds> listing;  // the /records exchange
  std::optional<int> records;                        // today's records in that listing
  std::optional<FreeSpaceFigures> free_space;        // the data folder's drive, where installed
};

struct CheckReport {
  std::vector<Verdict> lines;
  CheckFigures figures;
  // Why the check could not run at all (a bad argument), which a monitor reports as UNKNOWN.
  std::optional<std::string> cannot_run;
};

// The status of the monitoring convention; its value is the exit status. The worst line decides:
// a FAIL is CRITICAL; else a line whose facts could not be read is UNKNOWN, as the monitor cannot
// tell a working set-up from a broken one; else a WARN is WARNING.
enum class MonitorStatus { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

MonitorStatus StatusOf(const CheckReport& report);
std::string_view StatusName(MonitorStatus status);  // "OK", "WARNING", "CRITICAL", "UNKNOWN"

// "PASS ping: the service answers on 127.0.0.1:8080", as the interactive check prints it.
std::string LineText(const Verdict& verdict);

// The status line, "VELMORA <STATUS> - <summary>", then " | " and the performance data when the
// run measured anything, e.g. "ping=0.81ms;;; listing=3.1ms;;; records=12;;;
// free=120000MB;614:;144:;0;" (below 614 MB a WARN, below 144 MB a FAIL); then every line.
std::string MonitorOutput(const CheckReport& report);

// The same as one JSON document:
//   {"status": "OK"|"WARNING"|"CRITICAL"|"UNKNOWN", "exitCode": 0..3, "summary": text,
//    "lines": [{"name", "verdict": "PASS"|"WARN"|"FAIL", "text", "fix": text or null,
//               "unread": bool}],
//    "figures": {"pingMs", "listingMs", "records", "freeBytes", "dailyBytes",
//                "freeWarnBelowBytes", "freeCriticalBelowBytes"}}
// Every key is always there; a figure that was not measured is null.
std::string JsonReport(const CheckReport& report);

}  // namespace velmora::check
