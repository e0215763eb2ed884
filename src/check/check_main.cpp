// velmora-check: proves that a Velmora set-up works, from the workstation or from another PC.
//   velmora-check [host[:port]] [--origin URL]   runs the checks (exit status 0 when none fails)
//   velmora-check --monitor [host[:port]] [--origin URL]
//                                                the same verdicts without writing anything, for a
//                                                monitoring tool: exit 0 OK, 1 WARNING,
//                                                2 CRITICAL, 3 UNKNOWN, and a status line first
//   velmora-check --json [host[:port]] [--origin URL]
//                                                the same as one JSON document, for scripts
//   velmora-check --write-sample FILE            writes the test examination, e.g. for curl
//
// The process entry: it wires the real file system and clock to the check, as app/main.cpp does
// for the service.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/product.h"
#include "base/real_file_system.h"
#include "base/time.h"
#include "check/check_report.h"
#include "check/sample_document.h"
#include "check/set_up_check.h"

namespace {

using namespace velmora;
using namespace velmora::check;

constexpr const char* kUsage =
    "usage: velmora-check [host[:port]] [--origin URL]\n"
    "       velmora-check --monitor|--json [host[:port]] [--origin URL]\n"
    "       velmora-check --write-sample FILE\n";

enum class Output { kLines, kMonitor, kJson };

struct Arguments {
  Output output = Output::kLines;
  CheckOptions options;
  std::optional<std::string> sample_path;
  bool help = false;
  std::optional<std::string> problem;  // why the arguments are not usable
};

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

Arguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  bool endpoint_given = false;
  auto refuse = [&arguments](std::string problem) {
    if (!arguments.problem) arguments.problem = std::move(problem);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--monitor" || arg == "--json") {
      const Output output = arg == "--json" ? Output::kJson : Output::kMonitor;
      if (arguments.output != Output::kLines && arguments.output != output) {
        refuse("--monitor and --json do not go together");
      }
      arguments.output = output;
    } else if (arg == "--write-sample" && i + 1 < argc) {
      arguments.sample_path = argv[++i];
    } else if (arg == "--origin" && i + 1 < argc) {
      arguments.options.origin = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      arguments.help = true;
    } else if (!arg.starts_with('-') && !endpoint_given) {
      arguments.options.endpoint = ParseEndpoint(arg);
      endpoint_given = true;
    } else {
      refuse("unknown or incomplete argument \"" + std::string(arg) + "\"");
    }
  }
  if (arguments.sample_path && arguments.output != Output::kLines) {
    refuse("--write-sample writes a file, which --monitor and --json never do");
  }
  if (arguments.output != Output::kLines) arguments.options.mode = CheckMode::kReadOnly;
  return arguments;
}

int WriteSample(FileSystem& file_system, const std::string& path) {
  const CivilTime now = CivilFromUnixSeconds(
      std::chrono::duration_cast<std::chrono::seconds>(SystemNow().time_since_epoch()).count());
  auto file = file_system.OpenFile(path, FileSystem::OpenMode::kCreateOrTruncate, 0644);
  Status written =
      file ? (*file)->Write(SampleDocument(now)) : Status(std::unexpected(file.error()));
  if (written) written = (*file)->Close();
  if (!written) {
    std::cerr << "velmora-check: cannot write " << path << " (" << written.error().message << ")\n";
    return 1;
  }
  std::cout << "wrote " << path << " (patient " << kSamplePatientId
            << "); upload it with: curl --data-binary @" << path << " http://HOST:" << kProductPort
            << "/SCS/SCSServlet\n";
  return 0;
}

// The person's run: each line as it comes, then a summary; exit 0 unless a line failed.
int RunForAPerson(const CheckOptions& options, FileSystem& file_system) {
  const CheckReport report = RunSetUpCheck(options, file_system, [](const Verdict& line) {
    std::cout << LineText(line) << "\n" << std::flush;
  });
  int warnings = 0;
  bool passed = true;
  for (const Verdict& line : report.lines) {
    if (line.level == Verdict::Level::kWarn) ++warnings;
    if (line.level == Verdict::Level::kFail) passed = false;
  }
  if (!passed) {
    std::cout << "Some checks failed.\n";
  } else if (warnings > 0) {
    std::cout << "No check failed; see the " << warnings << " WARN line(s) above.\n";
  } else {
    std::cout << "All checks passed.\n";
  }
  return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = ParseArguments(argc, argv);
  FileSystem& file_system = RealFileSystem();
  if (arguments.output == Output::kLines) {
    if (arguments.problem) {
      std::cerr << "velmora-check: " << *arguments.problem << "\n" << kUsage;
      return 2;
    }
    if (arguments.help) {
      std::cout << kUsage;
      return 0;
    }
    if (arguments.sample_path) return WriteSample(file_system, *arguments.sample_path);
    return RunForAPerson(arguments.options, file_system);
  }

  if (arguments.help && !arguments.problem) {
    std::cout << kUsage;
    return 0;
  }
  CheckReport report;
  if (arguments.problem) {
    report.cannot_run =
        *arguments.problem + "; usage: velmora-check --monitor|--json [host[:port]] [--origin URL]";
  } else {
    report = RunSetUpCheck(arguments.options, file_system);
  }
  std::cout << (arguments.output == Output::kJson ? JsonReport(report) : MonitorOutput(report));
  return static_cast<int>(StatusOf(report));
}
