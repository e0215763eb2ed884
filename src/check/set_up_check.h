// The steps of velmora-check: is the service installed as it should be (on the workstation, on
// Windows), is it reachable, does an examination go through the whole road (upload, listing,
// signal, deletion) or, for a monitor, does the day's listing answer, and can the front end's
// origin use it (what the browsers let its pages reach, then CORS).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/file_system.h"
#include "check/check_report.h"
#include "check/http_probe.h"

namespace velmora::check {

enum class CheckMode {
  // For whoever sets up the workstation: a test examination is uploaded, listed, read back and
  // deleted, which files it in the archive.
  kRoundTrip,
  // For a monitor that runs every few minutes: the check writes nothing anywhere. It pings and
  // lists; the listing moves earlier days' files to the archive as every listing of the front end
  // does, and nothing else changes.
  kReadOnly,
};

struct CheckOptions {
  Endpoint endpoint;
  std::optional<std::string> origin;  // the front end's origin to preflight, if any
  std::chrono::milliseconds time_limit = std::chrono::seconds(10);
  CheckMode mode = CheckMode::kRoundTrip;
};

// Receives each line as soon as it is known, so that a person sees the steps as they run.
using LineSink = std::function<void(const Verdict&)>;

// Runs the steps, one line each ("PASS <step>: ...", "WARN <step>: ..." or "FAIL <step>: <likely
// cause>", each failure or warning with its fix). Run against the workstation itself (a loopback
// address), it first proves the installation where there is one (Windows), reading the data folder
// through `file_system`. Stops after the service's first step when the service cannot be reached.
CheckReport RunSetUpCheck(const CheckOptions& options, FileSystem& file_system,
                          const LineSink& on_line = {});

}  // namespace velmora::check
