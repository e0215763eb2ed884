// soak_tool mix: clients upload, re-upload, list, delete and fetch signals for a while; then the
// files under the service's working folder are checked against what was uploaded: the last
// version of every name is stored byte for byte, and nothing else is left behind.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "soak_common.h"
#include "support/ecg_document.h"

namespace velmora::soak {
namespace {

namespace fs = std::filesystem;

constexpr int kRateHz = 500;
constexpr const char* kDate = "20240115";
constexpr const char* kTime = "143000000";

enum Kind { kUpload, kReupload, kListing, kDelete, kSignal, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"upload", "re-upload", "listing", "delete",
                                                        "signal"};

// Every upload of one name, in order. Only its owning client uploads it, one upload at a time, so
// the last acknowledged version is the one the service must end up holding.
struct NameHistory {
  std::string patient;
  std::vector<int> versions;  // seconds of signal, which makes each version's bytes
  bool uncertain = false;     // an upload of it failed: any version (or none) may be stored
};

struct KindStats {
  std::map<std::string, long> statuses;
  std::vector<double> latencies;
};

struct ClientResult {
  std::array<KindStats, kKinds> kinds;
  std::map<std::string, NameHistory> names;
  Problems problems;
};

std::string DocumentFor(const std::string& patient, int seconds) {
  velmora::testing::EcgDocumentOptions document;
  document.patient_id = patient;
  document.date = kDate;
  document.time = kTime;
  document.seconds = seconds;
  document.rate_hz = kRateHz;
  return velmora::testing::MakeEcgDocument(document);
}

// The bytes the service keeps of an upload: from the first '<' to the last '>'.
std::string_view StoredPart(std::string_view document) {
  const std::size_t first = document.find('<');
  const std::size_t last = document.rfind('>');
  return document.substr(first, last - first + 1);
}

std::string FileNameFor(const std::string& patient) {
  return patient + "-" + kDate + kTime + ".xml";
}

// The "fileName" values of a listing (a JSON array of objects, or null).
std::vector<std::string> ListedNames(std::string_view json) {
  std::vector<std::string> names;
  constexpr std::string_view kKey = "\"fileName\"";
  for (std::size_t at = json.find(kKey); at != std::string_view::npos; at = json.find(kKey, at)) {
    at += kKey.size();
    while (at < json.size() && (json[at] == ' ' || json[at] == ':')) ++at;
    if (at >= json.size() || json[at] != '"') continue;
    const std::size_t end = json.find('"', at + 1);
    if (end == std::string_view::npos) break;
    names.emplace_back(json.substr(at + 1, end - at - 1));
    at = end;
  }
  return names;
}

bool IsListing(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.remove_suffix(1);
  return body == "null" || (body.starts_with('[') && body.ends_with(']'));
}

bool Expected(Kind kind, const HttpReply& reply) {
  switch (kind) {
    case kUpload:
    case kReupload:
      return reply.status == 200;
    case kListing:
    case kDelete:
      return reply.status == 200 && IsListing(reply.body);
    case kSignal:
      return (reply.status == 200 && reply.body.starts_with('{')) || reply.status == 404;
    case kKinds:
      break;
  }
  return false;
}

std::string Target(std::string_view path, const std::string& name) {
  return std::string(path) + "?filename=" + name;  // our names need no escaping
}

void RunClient(int index, const Options& options, Clock::time_point end, ClientResult& out) {
  HttpConnection connection(Endpoint(options), Timeout(options));
  std::mt19937_64 random(0x50a6'0000u + static_cast<unsigned>(index));
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  std::vector<std::string> owned;
  std::vector<std::string> listed;  // names in this client's latest listing
  int next_patient = 0;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "SOAK%02dN", index);

  while (Clock::now() < end) {
    // Roughly a quarter each of uploads, listings and signals; the rest deletions and re-uploads.
    const int roll = below(100);
    Kind kind = roll < 25   ? kUpload
                : roll < 35 ? kReupload
                : roll < 60 ? kListing
                : roll < 75 ? kDelete
                            : kSignal;
    if (kind == kReupload && owned.empty()) kind = kUpload;
    if ((kind == kDelete || kind == kSignal) && listed.empty()) kind = kListing;

    HttpReply reply;
    std::string name;
    switch (kind) {
      case kUpload:
      case kReupload: {
        NameHistory* history = nullptr;
        if (kind == kUpload) {
          char patient[32];
          std::snprintf(patient, sizeof patient, "%s%05d", prefix, next_patient++);
          name = FileNameFor(patient);
          owned.push_back(name);
          history = &out.names[name];
          history->patient = patient;
        } else {
          name = owned[static_cast<std::size_t>(below(static_cast<int>(owned.size())))];
          history = &out.names[name];
        }
        // 2 to 4 seconds of signal, never the same as the previous version of the name.
        int seconds = 2 + below(3);
        if (!history->versions.empty() && seconds == history->versions.back()) {
          seconds = 2 + (seconds - 2 + 1 + below(2)) % 3;
        }
        history->versions.push_back(seconds);
        reply =
            connection.Exchange("POST", "/SCS/SCSServlet", DocumentFor(history->patient, seconds),
                                {{"Content-Type", "text/xml"}});
        if (reply.status != 200) history->uncertain = true;
        break;
      }
      case kListing:
        reply = connection.Exchange("GET", "/records");
        if (reply.status == 200) listed = ListedNames(reply.body);
        break;
      case kDelete: {
        const std::size_t pick = static_cast<std::size_t>(below(static_cast<int>(listed.size())));
        name = listed[pick];
        reply = connection.Exchange("DELETE", Target("/records", name));
        if (reply.status == 200) {
          listed = ListedNames(reply.body);
        } else {
          listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        break;
      }
      case kSignal:
        name = listed[static_cast<std::size_t>(below(static_cast<int>(listed.size())))];
        reply = connection.Exchange("GET", Target("/signal", name));
        break;
      case kKinds:
        break;
    }

    KindStats& stats = out.kinds[kind];
    stats.statuses[reply.status == 0 ? "no answer" : std::to_string(reply.status)]++;
    stats.latencies.push_back(reply.seconds);
    if (!Expected(kind, reply)) {
      std::string what = std::string(kKindNames[kind]) + (name.empty() ? "" : " " + name) + ": ";
      what += reply.status == 0 ? reply.error
                                : "status " + std::to_string(reply.status) + " body \"" +
                                      reply.body.substr(0, 80) + "\"";
      out.problems.Add(std::move(what));
    }
  }
}

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

bool IsDigits(const std::string& text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct VerifyCounts {
  long names = 0, in_records = 0, in_archive = 0, lost = 0, leftovers = 0, unexpected = 0,
       mismatched = 0, stale = 0;
};

// Checks the service's folders against every upload: see the mode's description at the top.
VerifyCounts Verify(const fs::path& workdir, const std::map<std::string, NameHistory>& names,
                    Problems& problems) {
  VerifyCounts counts;
  counts.names = static_cast<long>(names.size());
  std::map<std::string, std::string> in_records;
  std::map<std::string, std::vector<std::string>> in_archive;

  // Files that must not be there are reported; the rest are gathered by name.
  auto take = [&](const fs::directory_entry& entry, bool archived) {
    const std::string file = entry.path().filename().string();
    const std::string where = entry.path().lexically_relative(workdir).string();
    if (!entry.is_regular_file()) {
      ++counts.unexpected;
      problems.Add("not a file: " + where);
    } else if (file.starts_with(".upload-") || file.ends_with(".tmp")) {
      ++counts.leftovers;
      problems.Add("temporary file left: " + where);
    } else if (!names.contains(file)) {
      ++counts.unexpected;
      problems.Add("file nobody uploaded: " + where);
    } else if (auto content = ReadFile(entry.path()); !content) {
      ++counts.mismatched;
      problems.Add("cannot read " + where);
    } else if (archived) {
      in_archive[file].push_back(std::move(*content));
    } else {
      in_records[file] = std::move(*content);
    }
  };
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(workdir / "records", ec)) take(entry, false);
  if (ec) problems.Add("records/: " + ec.message());
  if (fs::exists(workdir / "archive")) {
    for (const auto& year : fs::directory_iterator(workdir / "archive")) {
      if (!year.is_directory() || !IsDigits(year.path().filename().string(), 4)) {
        ++counts.unexpected;
        problems.Add("unexpected in archive/: " + year.path().filename().string());
        continue;
      }
      for (const auto& month : fs::directory_iterator(year.path())) {
        if (!month.is_directory() || !IsDigits(month.path().filename().string(), 2)) {
          ++counts.unexpected;
          problems.Add("unexpected in " + year.path().lexically_relative(workdir).string() + ": " +
                       month.path().filename().string());
          continue;
        }
        for (const auto& entry : fs::directory_iterator(month.path())) take(entry, true);
      }
    }
  }

  for (const auto& [name, history] : names) {
    std::map<int, std::string> expected;  // stored bytes by version
    auto stored = [&](int seconds) -> const std::string& {
      auto found = expected.find(seconds);
      if (found == expected.end()) {
        found =
            expected
                .emplace(seconds, std::string(StoredPart(DocumentFor(history.patient, seconds))))
                .first;
      }
      return found->second;
    };
    auto some_version = [&](const std::string& content) {
      return std::any_of(history.versions.begin(), history.versions.end(),
                         [&](int seconds) { return content == stored(seconds); });
    };
    const std::string& last = stored(history.versions.back());

    const auto record = in_records.find(name);
    const auto archived = in_archive.find(name);
    bool last_found = false;
    if (record != in_records.end()) {
      if (record->second == last) {
        last_found = true;
        ++counts.in_records;
      } else if (some_version(record->second)) {
        // records/ is written only by uploads of the name, which are sequential: once the last
        // one is answered, nothing but that version may stand there.
        if (!history.uncertain) {
          ++counts.stale;
          problems.Add("records/" + name + " holds an earlier version");
        }
      } else {
        ++counts.mismatched;
        problems.Add("records/" + name + " matches no upload (" +
                     std::to_string(record->second.size()) + " bytes)");
      }
    }
    if (archived != in_archive.end()) {
      for (const std::string& content : archived->second) {
        if (content == last && !last_found) {
          last_found = true;
          ++counts.in_archive;
        } else if (!some_version(content)) {
          ++counts.mismatched;
          problems.Add("archived " + name + " matches no upload (" +
                       std::to_string(content.size()) + " bytes)");
        }
      }
    }
    if (!last_found && !history.uncertain) {
      ++counts.lost;
      problems.Add("lost: last version of " + name + " (" +
                   std::to_string(history.versions.size()) +
                   " uploads) is neither in records/ nor archive/");
    }
  }
  return counts;
}

}  // namespace

int RunMix(const Options& options) {
  if (options.workdir.empty()) {
    std::fprintf(stderr, "mix needs --workdir (the service's working folder)\n");
    return 2;
  }
  std::printf("mix: %d clients for %d s against 127.0.0.1:%u, documents of 2-4 s at %d Hz\n",
              options.clients, options.seconds, options.port, kRateHz);
  std::fflush(stdout);
  std::vector<ClientResult> results(static_cast<std::size_t>(options.clients));
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(options.seconds);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < options.clients; ++i) {
      clients.emplace_back(RunClient, i, std::cref(options), end,
                           std::ref(results[static_cast<std::size_t>(i)]));
    }
  }
  const double elapsed = Seconds(Clock::now() - start);

  Problems problems;
  std::array<KindStats, kKinds> kinds;
  std::map<std::string, NameHistory> names;
  long requests = 0;
  for (ClientResult& result : results) {
    problems.Merge(result.problems);
    for (int k = 0; k < kKinds; ++k) {
      for (const auto& [status, count] : result.kinds[k].statuses)
        kinds[k].statuses[status] += count;
      kinds[k].latencies.insert(kinds[k].latencies.end(), result.kinds[k].latencies.begin(),
                                result.kinds[k].latencies.end());
    }
    names.merge(result.names);
  }
  std::printf("  %-10s %8s  %-24s %s\n", "kind", "requests", "statuses", "latency");
  for (int k = 0; k < kKinds; ++k) {
    std::string statuses;
    for (const auto& [status, count] : kinds[k].statuses) {
      statuses += (statuses.empty() ? "" : " ") + status + ":" + std::to_string(count);
    }
    requests += static_cast<long>(kinds[k].latencies.size());
    std::printf("  %-10s %8zu  %-24s %s\n", kKindNames[k], kinds[k].latencies.size(),
                statuses.c_str(), Millis(Summarize(kinds[k].latencies)).c_str());
  }
  std::printf("  %ld requests in %.1f s (%.0f/s); unexpected answers or no answer: %ld\n", requests,
              elapsed, static_cast<double>(requests) / elapsed, problems.count());

  const long answer_problems = problems.count();
  const VerifyCounts counts = Verify(options.workdir, names, problems);
  std::printf(
      "  verified %ld names: last version in records/ %ld, in archive/ %ld; lost %ld, "
      "earlier version in records/ %ld, matching no upload %ld, temporary files left %ld, "
      "other files %ld\n",
      counts.names, counts.in_records, counts.in_archive, counts.lost, counts.stale,
      counts.mismatched, counts.leftovers, counts.unexpected);
  problems.Print();
  std::printf("mix: %s (%ld failures: %ld in answers, %ld in stored files)\n",
              problems.count() == 0 ? "PASS" : "FAIL", problems.count(), answer_problems,
              problems.count() - answer_problems);
  return problems.count() == 0 ? 0 : 1;
}

}  // namespace velmora::soak
