// velmora-check: proves that a Velmora set-up works, from the workstation or from another PC.
//   velmora-check [host[:port]] [--origin URL]   runs the checks (exit status 0 when none fails)
//   velmora-check --write-sample FILE            writes the test examination, e.g. for curl
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "base/product.h"
#include "base/time.h"
#include "check/sample_document.h"
#include "check/set_up_check.h"

namespace {

using namespace velmora;
using namespace velmora::check;

constexpr const char* kUsage =
    "usage: velmora-check [host[:port]] [--origin URL]\n"
    "       velmora-check --write-sample FILE\n";

// "host", "host:port", "[v6]" or "[v6]:port".
Endpoint ParseEndpoint(std::string_view text) {
  Endpoint endpoint;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    endpoint.host =
        std::string(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
    if (close != std::string_view::npos && text.substr(close + 1).starts_with(':')) {
      endpoint.port = std::string(text.substr(close + 2));
    }
    return endpoint;
  }
  const auto colon = text.find(':');
  endpoint.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) endpoint.port = std::string(text.substr(colon + 1));
  return endpoint;
}

int WriteSample(const std::string& path) {
  const CivilTime now = CivilFromUnixSeconds(
      std::chrono::duration_cast<std::chrono::seconds>(SystemNow().time_since_epoch()).count());
  std::ofstream file(path, std::ios::binary);
  file << SampleDocument(now);
  file.close();
  if (!file) {
    std::cerr << "velmora-check: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "wrote " << path << " (patient " << kSamplePatientId
            << "); upload it with: curl --data-binary @" << path << " http://HOST:" << kProductPort
            << "/SCS/SCSServlet\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CheckOptions options;
  bool endpoint_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--write-sample" && i + 1 < argc) return WriteSample(argv[i + 1]);
    if (arg == "--origin" && i + 1 < argc) {
      options.origin = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (!arg.starts_with('-') && !endpoint_given) {
      options.endpoint = ParseEndpoint(arg);
      endpoint_given = true;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  const CheckOutcome outcome = RunSetUpCheck(options, std::cout);
  if (!outcome.passed) {
    std::cout << "Some checks failed.\n";
  } else if (outcome.warnings > 0) {
    std::cout << "No check failed; see the " << outcome.warnings << " WARN line(s) above.\n";
  } else {
    std::cout << "All checks passed.\n";
  }
  return outcome.passed ? 0 : 1;
}
