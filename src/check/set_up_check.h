// The steps of velmora-check: is the service installed as it should be (on the workstation, on
// Windows), is it reachable, does an examination go through the whole road (upload, listing,
// signal, deletion), and can the front end's origin use it (what the browsers let its pages
// reach, then CORS).
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "check/http_probe.h"

namespace velmora::check {

struct CheckOptions {
  Endpoint endpoint;
  std::optional<std::string> origin;  // the front end's origin to preflight, if any
  std::chrono::milliseconds time_limit = std::chrono::seconds(10);
};

struct CheckOutcome {
  bool passed = true;  // no step failed
  int warnings = 0;    // WARN lines: something to look at that does not stop the set-up
};

// Writes one line per step ("PASS <step>: ...", "WARN <step>: ..." or "FAIL <step>: <likely
// cause>", each failure or warning with its fix). Run against the workstation itself (a loopback
// address), it first proves the installation where there is one (Windows). Stops after the
// service's first step when the service cannot be reached.
CheckOutcome RunSetUpCheck(const CheckOptions& options, std::ostream& out);

}  // namespace velmora::check
