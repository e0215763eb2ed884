// Load and soak driver for a service that is already listening on loopback (127.0.0.1).
//
//   soak_tool idle [--connections N] [--requests R] [--fresh F] [--port P]
//     Measures /ping latency (R sequential requests on one keep-alive connection, and F
//     connect-plus-request rounds on new connections) with no other connection open, then again
//     while N other keep-alive connections are held open, each after one /ping of its own. At the
//     end every held connection must still answer.
//   soak_tool mix --workdir DIR [--clients C] [--seconds D] [--port P]
//     C clients upload, re-upload, list, delete and fetch signals for D seconds; then the files
//     under DIR (the service's working folder) are checked against what was uploaded: the last
//     version of every name is stored byte for byte, and nothing else is left behind.
//
// Every request has a deadline (--timeout, 30 s): a request that misses it counts as a failure,
// so a stuck service ends the run instead of hanging it. Exits 0 when every check passed, 1 on
// any failure, 2 on bad arguments.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "support/ecg_document.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBodyLimit = std::uint64_t{1} << 30;
constexpr int kRateHz = 500;
constexpr const char* kDate = "20240115";
constexpr const char* kTime = "143000000";
constexpr std::size_t kMaxProblemsShown = 20;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// What one exchange gave: a status and body, or no answer and the reason.
struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string error;
  double seconds = 0;
};

// One keep-alive HTTP/1.1 connection used synchronously: every step runs the io_context it was
// given until that step completes or its deadline passes. Connections that share an io_context
// must be used from one thread, one at a time.
class Connection {
 public:
  Connection(asio::io_context& io, tcp::endpoint endpoint, Clock::duration timeout)
      : io_(io), endpoint_(endpoint), timeout_(timeout), stream_(io) {}

  bool is_open() const { return open_; }

  bool Connect(std::string* error) {
    Close();
    beast::error_code result = asio::error::would_block;
    stream_.expires_after(timeout_);
    stream_.async_connect(endpoint_, [&](beast::error_code ec) { result = ec; });
    Run();
    if (result) {
      *error = "connect: " + result.message();
      Close();
      return false;
    }
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    open_ = true;
    return true;
  }

  // Sends one request (connecting first when needed) and reads the answer.
  Reply Exchange(http::verb verb, std::string_view target, std::string body = {}) {
    Reply reply;
    const Clock::time_point start = Clock::now();
    if (!open_ && !Connect(&reply.error)) {
      reply.seconds = Seconds(Clock::now() - start);
      return reply;
    }
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1");
    if (verb == http::verb::post) request.set(http::field::content_type, "text/xml");
    request.body() = std::move(body);
    request.prepare_payload();
    http::response_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);

    beast::error_code result = asio::error::would_block;
    stream_.expires_after(timeout_);  // one deadline for sending and reading
    http::async_write(stream_, request, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        result = ec;
        return;
      }
      http::async_read(stream_, buffer_, parser,
                       [&](beast::error_code read_ec, std::size_t) { result = read_ec; });
    });
    Run();
    reply.seconds = Seconds(Clock::now() - start);
    if (result) {
      reply.error = result == beast::error::timeout ? "timeout" : result.message();
      Close();
      return reply;
    }
    reply.status = parser.get().result_int();
    const bool keep_alive = parser.get().keep_alive();
    reply.body = std::move(parser.get().body());
    if (!keep_alive) Close();
    return reply;
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    buffer_.clear();
    open_ = false;
  }

 private:
  void Run() {
    io_.restart();
    io_.run();
  }

  asio::io_context& io_;
  tcp::endpoint endpoint_;
  Clock::duration timeout_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool open_ = false;
};

struct Options {
  std::string mode;
  unsigned short port = 8080;
  int timeout_seconds = 30;
  // idle
  int connections = 10000;
  int requests = 2000;
  int fresh = 200;
  // mix
  int clients = 32;
  int seconds = 60;
  std::string workdir;
};

tcp::endpoint Endpoint(const Options& options) {
  return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
}

Clock::duration Timeout(const Options& options) {
  return std::chrono::seconds(options.timeout_seconds);
}

// Percentiles of latencies in seconds, printed in microseconds or milliseconds.
struct Percentiles {
  std::size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;
};

Percentiles Summarize(std::vector<double> samples) {
  Percentiles p;
  p.count = samples.size();
  if (samples.empty()) return p;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples.size()) + 0.999999);
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
  };
  p.p50 = at(0.50);
  p.p99 = at(0.99);
  p.max = samples.back();
  return p;
}

std::string Micros(const Percentiles& p) {
  char text[128];
  std::snprintf(text, sizeof text, "p50 %7.1f us  p99 %7.1f us  max %8.1f us  (n=%zu)", p.p50 * 1e6,
                p.p99 * 1e6, p.max * 1e6, p.count);
  return text;
}

std::string Millis(const Percentiles& p) {
  char text[128];
  std::snprintf(text, sizeof text, "p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms", p.p50 * 1e3,
                p.p99 * 1e3, p.max * 1e3);
  return text;
}

// Failures are counted and the first few described.
class Problems {
 public:
  void Add(std::string what) {
    ++count_;
    if (shown_.size() < kMaxProblemsShown) shown_.push_back(std::move(what));
  }
  void Merge(const Problems& other) {
    count_ += other.count_;
    for (const std::string& what : other.shown_) {
      if (shown_.size() < kMaxProblemsShown) shown_.push_back(what);
    }
  }
  long count() const { return count_; }
  void Print() const {
    for (const std::string& what : shown_) std::printf("  problem: %s\n", what.c_str());
    if (count_ > static_cast<long>(shown_.size())) {
      std::printf("  ... and %ld more\n", count_ - static_cast<long>(shown_.size()));
    }
  }

 private:
  long count_ = 0;
  std::vector<std::string> shown_;
};

// ---------------------------------------------------------------------------------------------
// idle

bool IsPong(const Reply& reply) {
  return reply.status == 200 && reply.body == "pong";
}

std::string Describe(const Reply& reply) {
  return reply.status == 0 ? reply.error : "status " + std::to_string(reply.status);
}

struct PingFigures {
  Percentiles keep_alive;  // sequential requests on one connection
  Percentiles fresh;       // connect, one request, close
};

// /ping latency on connections of its own (its own io_context too, so the held connections are
// no part of the client's event loop).
PingFigures MeasurePing(const Options& options, Problems& problems) {
  constexpr int kWarmUp = 50;
  asio::io_context io;
  PingFigures figures;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(options.requests));
  Connection connection(io, Endpoint(options), Timeout(options));
  for (int i = 0; i < kWarmUp + options.requests; ++i) {
    const Reply reply = connection.Exchange(http::verb::get, "/ping");
    if (!IsPong(reply)) {
      problems.Add("ping: " + Describe(reply));
      if (reply.status == 0) break;  // a service that stopped answering would cost a deadline each
      continue;
    }
    if (i >= kWarmUp) samples.push_back(reply.seconds);
  }
  figures.keep_alive = Summarize(std::move(samples));

  samples.clear();
  for (int i = 0; i < options.fresh; ++i) {
    Connection once(io, Endpoint(options), Timeout(options));
    const Reply reply = once.Exchange(http::verb::get, "/ping");
    if (!IsPong(reply)) {
      problems.Add("ping on a new connection: " + Describe(reply));
      if (reply.status == 0) break;
      continue;
    }
    samples.push_back(reply.seconds);
  }
  figures.fresh = Summarize(std::move(samples));
  return figures;
}

// Raises the soft limit on open files to the hard limit; returns the limit now in force.
rlim_t RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

int RunIdle(const Options& options) {
  Problems problems;
  const rlim_t files = RaiseFileLimit();
  std::printf(
      "idle: %d held connections, %d sequential pings, %d new-connection pings, "
      "open-file limit %llu\n",
      options.connections, options.requests, options.fresh, static_cast<unsigned long long>(files));
  if (files != RLIM_INFINITY && files < static_cast<rlim_t>(options.connections) + 64) {
    problems.Add("open-file limit too low for " + std::to_string(options.connections) +
                 " connections");
  }

  const PingFigures before = MeasurePing(options, problems);

  asio::io_context held_io;
  std::vector<std::unique_ptr<Connection>> held;
  held.reserve(static_cast<std::size_t>(options.connections));
  const Clock::time_point open_start = Clock::now();
  for (int i = 0; i < options.connections && problems.count() == 0; ++i) {
    auto connection = std::make_unique<Connection>(held_io, Endpoint(options), Timeout(options));
    const Reply reply = connection->Exchange(http::verb::get, "/ping");
    if (!IsPong(reply)) {
      problems.Add("held connection " + std::to_string(i) + ": " + Describe(reply));
      break;  // the figures with fewer connections would not be the ones asked for
    }
    held.push_back(std::move(connection));
  }
  const double open_seconds = Seconds(Clock::now() - open_start);

  PingFigures during;
  long lost = 0;
  if (problems.count() == 0) {
    during = MeasurePing(options, problems);
    // Every held connection must still be served: none was dropped while it sat idle.
    for (std::size_t i = 0; i < held.size(); ++i) {
      const Reply reply = held[i]->Exchange(http::verb::get, "/ping");
      if (!IsPong(reply)) {
        ++lost;
        problems.Add("held connection " + std::to_string(i) +
                     " after the wait: " + Describe(reply));
        if (reply.status == 0 && reply.error == "timeout") break;
      }
    }
  }
  for (auto& connection : held) connection->Close();

  std::printf("  opened %zu connections in %.2f s (%.0f/s)\n", held.size(), open_seconds,
              open_seconds > 0 ? static_cast<double>(held.size()) / open_seconds : 0.0);
  std::printf("  ping, keep-alive, no other connection:     %s\n",
              Micros(before.keep_alive).c_str());
  std::printf("  ping, keep-alive, %5zu idle connections:   %s\n", held.size(),
              Micros(during.keep_alive).c_str());
  std::printf("  ping, new connection, no other connection: %s\n", Micros(before.fresh).c_str());
  std::printf("  ping, new connection, %5zu idle connections: %s\n", held.size(),
              Micros(during.fresh).c_str());
  std::printf("  held connections dropped by the service: %ld\n", lost);
  problems.Print();
  std::printf("idle: %s (%ld failures)\n", problems.count() == 0 ? "PASS" : "FAIL",
              problems.count());
  return problems.count() == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// mix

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

bool Expected(Kind kind, const Reply& reply) {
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
  asio::io_context io;
  Connection connection(io, Endpoint(options), Timeout(options));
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

    Reply reply;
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
        reply = connection.Exchange(http::verb::post, "/SCS/SCSServlet",
                                    DocumentFor(history->patient, seconds));
        if (reply.status != 200) history->uncertain = true;
        break;
      }
      case kListing:
        reply = connection.Exchange(http::verb::get, "/records");
        if (reply.status == 200) listed = ListedNames(reply.body);
        break;
      case kDelete: {
        const std::size_t pick = static_cast<std::size_t>(below(static_cast<int>(listed.size())));
        name = listed[pick];
        reply = connection.Exchange(http::verb::delete_, Target("/records", name));
        if (reply.status == 200) {
          listed = ListedNames(reply.body);
        } else {
          listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        break;
      }
      case kSignal:
        name = listed[static_cast<std::size_t>(below(static_cast<int>(listed.size())))];
        reply = connection.Exchange(http::verb::get, Target("/signal", name));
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

int Usage() {
  std::fprintf(stderr,
               "usage: soak_tool idle [--connections N] [--requests R] [--fresh F] [--port P] "
               "[--timeout S]\n"
               "       soak_tool mix --workdir DIR [--clients C] [--seconds D] [--port P] "
               "[--timeout S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc < 2) return Usage();
  options.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--workdir") {
      options.workdir = value;
      continue;
    }
    char* rest = nullptr;
    const long number = std::strtol(value, &rest, 10);
    if (*rest != '\0' || number < 0 || number > 1'000'000) return Usage();
    const int n = static_cast<int>(number);
    if (flag == "--connections")
      options.connections = n;
    else if (flag == "--requests")
      options.requests = n;
    else if (flag == "--fresh")
      options.fresh = n;
    else if (flag == "--clients")
      options.clients = std::max(1, n);
    else if (flag == "--seconds")
      options.seconds = n;
    else if (flag == "--port")
      options.port = static_cast<unsigned short>(n);
    else if (flag == "--timeout")
      options.timeout_seconds = std::max(1, n);
    else
      return Usage();
  }
  if (argc % 2 != 0) return Usage();  // a flag without its value
  if (options.mode == "idle") return RunIdle(options);
  if (options.mode == "mix") return RunMix(options);
  return Usage();
}
