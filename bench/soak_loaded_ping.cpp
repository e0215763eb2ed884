// soak_tool loaded-ping: /ping latency, /signal latency of a record that is already cached, and
// the latency of a typical upload, with nothing else to do, then while ten listings (--listings)
// parse 1,500 documents that no listing has parsed yet and eight clients (--uploads) upload 8 MiB
// documents.
//
// The documents are written straight into records/ under the service's working folder (as after
// a restart during a busy day). Before each round of listings every document gets a new
// modification time, so the round finds all of them changed and parses them again: the listings
// stay cold for the whole run; the record whose signal is asked for keeps its time and stays
// cached. Figures only: the goals (ping: loaded p99 at most 10 ms, or 3x the idle p99 where that
// is larger; signal: loaded p99 at most 20 ms; upload: loaded p99 at most 2x the idle p99) are
// reported, not enforced; a wrong answer is a failure.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "soak_common.h"
#include "support/ecg_document.h"

namespace velmora::soak {
namespace {

namespace fs = std::filesystem;

constexpr int kIdlePings = 2000;
constexpr int kIdleUploads = 200;  // each one syncs the disk: fewer are enough
constexpr auto kPingPause = std::chrono::milliseconds(1);  // samples spread over the run
constexpr std::size_t kUploadBytes = 8 << 20;

std::string Document(const std::string& patient, int seconds) {
  velmora::testing::EcgDocumentOptions document;
  document.patient_id = patient;
  document.seconds = seconds;
  return velmora::testing::MakeEcgDocument(document);
}

// A document of about kUploadBytes: the signal grows with its seconds.
std::string UploadDocument(const std::string& patient) {
  const std::size_t per_second = Document(patient, 2).size() / 2;
  return Document(patient, static_cast<int>(kUploadBytes / per_second) + 1);
}

// Writes the cold documents (typical ones: 10 s at 500 Hz); returns their paths.
std::vector<fs::path> WriteDocuments(const fs::path& records, int count, Problems& problems) {
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) {
    char patient[32];
    std::snprintf(patient, sizeof patient, "COLD%05d", i);
    const std::string document = Document(patient, 10);
    const fs::path path = records / (std::string(patient) + "-20240115143000000.xml");
    std::ofstream out(path, std::ios::binary);
    out << document;
    if (!out.flush()) {
      problems.Add("cannot write " + path.string());
      break;
    }
    paths.push_back(path);
  }
  return paths;
}

// The load's client threads yield the CPU to the measuring one: on a small machine, eight threads
// pushing 8 MiB bodies through loopback (the kernel's receive work runs on the sender's thread)
// would otherwise delay the ping client itself, and the figure would measure this tool.
void YieldToTheProbe() {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

// The record whose signal is asked for: written before the others and listed once before the run.
constexpr const char* kCachedPatient = "CACHED";
constexpr const char* kCachedFile = "CACHED-20240115143000000.xml";

struct PingRun {
  std::vector<double> samples;
  Problems problems;
};

bool IsSignal(const HttpReply& reply) {
  return reply.status == 200 && reply.body.starts_with("{\"I\":[");
}

// The upload whose latency is measured: a typical document, stored again and again under one name.
constexpr const char* kUploadTarget = "/SCS/SCSServlet";
constexpr const char* kProbePatient = "PROBE";

// Sequential requests of `target` on one keep-alive connection: `count` of them, or until `end`
// when count is 0. The upload target is sent a typical document.
PingRun Probe(const Options& options, const std::string& target, int count, Clock::time_point end) {
  const bool ping = target == "/ping";
  const bool upload = target == kUploadTarget;
  const std::string document = upload ? Document(kProbePatient, 10) : std::string();
  PingRun run;
  HttpConnection connection(Endpoint(options), Timeout(options));
  for (int i = 0; count > 0 ? i < count : Clock::now() < end; ++i) {
    const HttpReply reply =
        upload ? connection.Exchange("POST", target, document, {{"Content-Type", "text/xml"}})
               : connection.Exchange("GET", target);
    if (upload ? reply.status != 200 : ping ? !IsPong(reply) : !IsSignal(reply)) {
      run.problems.Add(target + ": " + Describe(reply));
      if (reply.status == 0) break;
      continue;
    }
    run.samples.push_back(reply.seconds);
    std::this_thread::sleep_for(kPingPause);
  }
  return run;
}

}  // namespace

int RunLoadedPing(const Options& options) {
  if (options.workdir.empty()) {
    std::fprintf(stderr, "loaded-ping needs --workdir (the service's working folder)\n");
    return 2;
  }
  Problems problems;
  std::printf(
      "loaded-ping: %d cold documents, %d listings at once, %d uploads of %zu MiB at once, %d s\n",
      options.documents, options.listings, options.uploads, kUploadBytes >> 20, options.seconds);
  std::fflush(stdout);
  {
    std::ofstream cached(fs::path(options.workdir) / "records" / kCachedFile, std::ios::binary);
    cached << Document(kCachedPatient, 10);
  }
  const std::string signal_target = std::string("/signal?filename=") + kCachedFile;
  const std::vector<fs::path> documents =
      WriteDocuments(fs::path(options.workdir) / "records", options.documents, problems);
  {
    HttpConnection lister(Endpoint(options), Timeout(options));
    const HttpReply reply = lister.Exchange("GET", "/records");
    if (reply.status != 200) problems.Add("first listing: " + Describe(reply));
  }
  std::vector<std::string> uploads;
  for (int i = 0; i < options.uploads; ++i)
    uploads.push_back(UploadDocument("LOAD" + std::to_string(i)));

  const PingRun idle = Probe(options, "/ping", kIdlePings, {});
  problems.Merge(idle.problems);
  const PingRun idle_signal = Probe(options, signal_target, kIdlePings, {});
  problems.Merge(idle_signal.problems);
  const PingRun idle_upload = Probe(options, kUploadTarget, kIdleUploads, {});
  problems.Merge(idle_upload.problems);

  std::atomic<bool> stop = false;
  std::atomic<long> listing_rounds = 0, uploads_done = 0;
  std::vector<Problems> listing_problems(static_cast<std::size_t>(options.listings));
  std::vector<std::vector<double>> listing_seconds(static_cast<std::size_t>(options.listings));
  std::vector<Problems> upload_problems(static_cast<std::size_t>(options.uploads));
  std::vector<std::jthread> load;
  // Rounds of listings at once, each round over freshly touched documents.
  load.emplace_back([&] {
    YieldToTheProbe();
    std::vector<std::unique_ptr<HttpConnection>> listers;
    for (int i = 0; i < options.listings; ++i) {
      listers.push_back(std::make_unique<HttpConnection>(Endpoint(options), Timeout(options)));
    }
    while (!stop) {
      std::error_code ignored;
      const auto now = fs::file_time_type::clock::now();
      for (const fs::path& path : documents) fs::last_write_time(path, now, ignored);
      std::vector<std::jthread> round;
      for (std::size_t i = 0; i < listers.size(); ++i) {
        round.emplace_back([&, i] {
          YieldToTheProbe();
          const HttpReply reply = listers[i]->Exchange("GET", "/records");
          listing_seconds[i].push_back(reply.seconds);
          if (reply.status != 200 || !reply.body.starts_with('[')) {
            listing_problems[i].Add("listing: " + Describe(reply));
          }
        });
      }
      round.clear();  // joins
      ++listing_rounds;
    }
  });
  for (int i = 0; i < options.uploads; ++i) {
    load.emplace_back([&, i] {
      YieldToTheProbe();
      HttpConnection connection(Endpoint(options), Timeout(options));
      while (!stop) {
        const HttpReply reply =
            connection.Exchange("POST", "/SCS/SCSServlet", uploads[static_cast<std::size_t>(i)],
                                {{"Content-Type", "text/xml"}});
        if (reply.status != 200)
          upload_problems[static_cast<std::size_t>(i)].Add("upload: " + Describe(reply));
        ++uploads_done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the load is under way
  const auto end = Clock::now() + std::chrono::seconds(options.seconds);
  PingRun loaded_signal, loaded_upload;
  std::jthread signal_probe([&] { loaded_signal = Probe(options, signal_target, 0, end); });
  std::jthread upload_probe([&] { loaded_upload = Probe(options, kUploadTarget, 0, end); });
  const PingRun loaded = Probe(options, "/ping", 0, end);
  signal_probe.join();
  upload_probe.join();
  stop = true;
  load.clear();  // joins: the round of listings under way finishes first
  problems.Merge(loaded.problems);
  problems.Merge(loaded_signal.problems);
  problems.Merge(loaded_upload.problems);
  std::vector<double> all_listings;
  for (std::size_t i = 0; i < listing_problems.size(); ++i) {
    problems.Merge(listing_problems[i]);
    all_listings.insert(all_listings.end(), listing_seconds[i].begin(), listing_seconds[i].end());
  }
  for (const Problems& p : upload_problems) problems.Merge(p);

  const Percentiles before = Summarize(idle.samples);
  const Percentiles during = Summarize(loaded.samples);
  std::printf("  ping, idle:   %s\n", Micros(before).c_str());
  std::printf("  ping, loaded: %s\n", Micros(during).c_str());
  const Percentiles signal_before = Summarize(idle_signal.samples);
  const Percentiles signal_during = Summarize(loaded_signal.samples);
  std::printf("  signal of a cached record, idle:   %s\n", Micros(signal_before).c_str());
  std::printf("  signal of a cached record, loaded: %s\n", Micros(signal_during).c_str());
  const Percentiles upload_before = Summarize(idle_upload.samples);
  const Percentiles upload_during = Summarize(loaded_upload.samples);
  std::printf("  typical upload, idle:   %s\n", Micros(upload_before).c_str());
  std::printf("  typical upload, loaded: %s\n", Micros(upload_during).c_str());
  std::printf("  load: %ld rounds of %d listings (%s), %ld uploads\n", listing_rounds.load(),
              options.listings, Millis(Summarize(all_listings)).c_str(), uploads_done.load());
  const double limit = std::max(0.010, 3 * before.p99);
  std::printf(
      "  goal: loaded p99 %.2f ms <= %.2f ms (10 ms, or 3x the idle p99 where larger): %s\n",
      during.p99 * 1e3, limit * 1e3, during.p99 <= limit ? "met" : "MISSED");
  constexpr double kSignalLimit = 0.020;
  std::printf("  goal: signal loaded p99 %.2f ms <= %.2f ms: %s\n", signal_during.p99 * 1e3,
              kSignalLimit * 1e3, signal_during.p99 <= kSignalLimit ? "met" : "MISSED");
  const double upload_limit = 2 * upload_before.p99;
  std::printf("  goal: upload loaded p99 %.2f ms <= %.2f ms (2x the idle p99): %s\n",
              upload_during.p99 * 1e3, upload_limit * 1e3,
              upload_during.p99 <= upload_limit ? "met" : "MISSED");
  problems.Print();
  std::printf("loaded-ping: %s (%ld failures)\n", problems.count() == 0 ? "PASS" : "FAIL",
              problems.count());
  return problems.count() == 0 ? 0 : 1;
}

}  // namespace velmora::soak
