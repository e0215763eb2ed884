// soak_tool memory: what the service's memory does around large uploads and large request heads,
// read from /proc/<pid>/status of the service (--pid):
//   (a) one 30 MiB upload, then the resident memory once the service is idle;
//   (b) two bursts of --burst (15) concurrent 30 MiB uploads, the peak of each, then the idle
//       resident memory;
//   (c) 200 keep-alive connections (--connections) that each sent one request with a 1000 KiB
//       target, the resident memory while they stay open and after they closed.
// Figures only: the goal (idle memory after (b) and during and after (c) within 2x the figure of
// (a)) is reported, not enforced; a request without an answer is a failure.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soak_common.h"
#include "support/ecg_document.h"

namespace velmora::soak {
namespace {

constexpr std::size_t kUploadBytes = 30 << 20;
constexpr std::size_t kTargetBytes = 1000 << 10;
// How long the service is left alone before its idle memory is read: what it gives back once
// work is done happens within this.
constexpr auto kSettle = std::chrono::seconds(3);

std::string UploadDocument(const std::string& patient) {
  velmora::testing::EcgDocumentOptions document;
  document.patient_id = patient;
  document.seconds = 2;
  const std::size_t per_second = velmora::testing::MakeEcgDocument(document).size() / 2;
  document.seconds = static_cast<int>(kUploadBytes / per_second) + 1;
  return velmora::testing::MakeEcgDocument(document);
}

// A field of /proc/<pid>/status in MiB ("VmRSS", "VmHWM"), or -1 when unreadable.
double StatusMiB(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return -1;
}

// Starts a new peak: the kernel's high-water mark of resident memory restarts from now.
bool ResetPeak(const std::string& pid) {
  std::ofstream clear_refs("/proc/" + pid + "/clear_refs");
  clear_refs << "5";
  return static_cast<bool>(clear_refs.flush());
}

double IdleMiB(const std::string& pid) {
  std::this_thread::sleep_for(kSettle);
  return StatusMiB(pid, "VmRSS");
}

void Upload(const Options& options, const std::string& document, Problems& problems) {
  HttpConnection connection(Endpoint(options), Timeout(options));
  const HttpReply reply =
      connection.Exchange("POST", "/SCS/SCSServlet", document, {{"Content-Type", "text/xml"}});
  if (reply.status != 200) problems.Add("upload: " + Describe(reply));
}

}  // namespace

int RunMemory(const Options& options) {
  if (options.pid.empty()) {
    std::fprintf(stderr, "memory needs --pid (the service's process)\n");
    return 2;
  }
  const std::string& pid = options.pid;
  Problems problems;
  std::printf("memory: uploads of %zu MiB, bursts of %d, %d connections after a %zu KiB target\n",
              kUploadBytes >> 20, options.burst, options.connections, kTargetBytes >> 10);
  std::fflush(stdout);
  std::vector<std::string> documents;
  for (int i = 0; i < options.burst; ++i)
    documents.push_back(UploadDocument("BURST" + std::to_string(i)));
  std::printf("  at start:                          %7.1f MiB\n", IdleMiB(pid));

  Upload(options, UploadDocument("SINGLE"), problems);
  const double after_one = IdleMiB(pid);
  std::printf("  (a) idle after one upload:         %7.1f MiB\n", after_one);

  double after_bursts = 0;
  for (int round = 1; round <= 2; ++round) {
    const bool peak_restarted = ResetPeak(pid);
    {
      std::vector<std::jthread> clients;
      std::vector<Problems> client_problems(documents.size());
      for (std::size_t i = 0; i < documents.size(); ++i) {
        clients.emplace_back([&, i] { Upload(options, documents[i], client_problems[i]); });
      }
      clients.clear();  // joins
      for (const Problems& p : client_problems) problems.Merge(p);
    }
    std::printf("  (b) peak during burst %d:           %7.1f MiB%s\n", round,
                StatusMiB(pid, "VmHWM"), peak_restarted ? "" : " (since start: no clear_refs)");
    after_bursts = IdleMiB(pid);
    std::printf("  (b) idle after burst %d:            %7.1f MiB\n", round, after_bursts);
  }

  double with_connections = 0, after_connections = 0;
  {
    boost::asio::io_context io;
    const std::string target = "/ping?padding=" + std::string(kTargetBytes, 'p');
    std::vector<std::unique_ptr<HttpConnection>> connections;
    for (int i = 0; i < options.connections; ++i) {
      connections.push_back(
          std::make_unique<HttpConnection>(io, Endpoint(options), Timeout(options)));
      const HttpReply reply = connections.back()->Exchange("GET", target);
      if (reply.status != 200) problems.Add("long target: " + Describe(reply));
    }
    with_connections = IdleMiB(pid);
    std::printf("  (c) %d idle connections open:     %7.1f MiB\n", options.connections,
                with_connections);
  }
  after_connections = IdleMiB(pid);
  std::printf("  (c) after they closed:             %7.1f MiB\n", after_connections);

  const double limit = 2 * after_one;
  const bool met = after_bursts <= limit && with_connections <= limit && after_connections <= limit;
  std::printf(
      "  goal: idle after bursts %.1f, with connections %.1f, after them %.1f <= %.1f MiB "
      "(2x after one upload): %s\n",
      after_bursts, with_connections, after_connections, limit, met ? "met" : "MISSED");
  problems.Print();
  std::printf("memory: %s (%ld failures)\n", problems.count() == 0 ? "PASS" : "FAIL",
              problems.count());
  return problems.count() == 0 ? 0 : 1;
}

}  // namespace velmora::soak
