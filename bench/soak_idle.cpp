// soak_tool idle: /ping latency (sequential requests on one keep-alive connection, and
// connect-plus-request rounds on new connections) with no other connection open, then again while
// many other keep-alive connections are held open, each after one /ping of its own. At the end
// every held connection must still answer.
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "soak_common.h"

namespace velmora::soak {
namespace {

struct PingFigures {
  Percentiles keep_alive;  // sequential requests on one connection
  Percentiles fresh;       // connect, one request, close
};

// /ping latency on connections of its own (its own io_context too, so the held connections are
// no part of the client's event loop).
PingFigures MeasurePing(const Options& options, Problems& problems) {
  constexpr int kWarmUp = 50;
  PingFigures figures;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(options.requests));
  HttpConnection connection(Endpoint(options), Timeout(options));
  for (int i = 0; i < kWarmUp + options.requests; ++i) {
    const HttpReply reply = connection.Exchange("GET", "/ping");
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
    HttpConnection once(Endpoint(options), Timeout(options));
    const HttpReply reply = once.Exchange("GET", "/ping");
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

}  // namespace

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

  boost::asio::io_context held_io;  // one event loop for all of them
  std::vector<std::unique_ptr<HttpConnection>> held;
  held.reserve(static_cast<std::size_t>(options.connections));
  const Clock::time_point open_start = Clock::now();
  for (int i = 0; i < options.connections && problems.count() == 0; ++i) {
    auto connection =
        std::make_unique<HttpConnection>(held_io, Endpoint(options), Timeout(options));
    const HttpReply reply = connection->Exchange("GET", "/ping");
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
      const HttpReply reply = held[i]->Exchange("GET", "/ping");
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

}  // namespace velmora::soak
