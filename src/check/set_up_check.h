// The steps of velmora-check: is the service reachable, does an examination go through the whole
// road (upload, listing, signal, deletion), and does the front end's origin pass the CORS check.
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

// Writes one line per step ("PASS <step>: ..." or "FAIL <step>: <likely cause>") and returns true
// when every step passed. Stops after the first step when the service cannot be reached.
bool RunSetUpCheck(const CheckOptions& options, std::ostream& out);

}  // namespace velmora::check
