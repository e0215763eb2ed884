// What the soak tool's modes share: their options, the client's endpoint, latency figures and the
// list of failures. Each mode lives in a file of its own (soak_idle, soak_mix, soak_loaded_ping,
// soak_memory).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/product.h"
#include "support/http_client.h"

namespace velmora::soak {

using Clock = std::chrono::steady_clock;
using velmora::testing::HttpConnection;
using velmora::testing::HttpReply;

struct Options {
  std::string mode;
  unsigned short port = kProductPort;
  int timeout_seconds = 30;
  // idle
  int connections = 10000;
  int requests = 2000;
  int fresh = 200;
  // mix, loaded-ping
  int clients = 32;
  int seconds = 60;
  std::string workdir;
  // loaded-ping
  int documents = 1500;
  int listings = 10;
  int uploads = 8;
  // memory
  std::string pid;  // the service's process
  int burst = 15;
};

int RunIdle(const Options& options);
int RunMix(const Options& options);
int RunLoadedPing(const Options& options);
int RunMemory(const Options& options);

boost::asio::ip::tcp::endpoint Endpoint(const Options& options);
Clock::duration Timeout(const Options& options);

double Seconds(Clock::duration d);

// Percentiles of latencies in seconds.
struct Percentiles {
  std::size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;
};
Percentiles Summarize(std::vector<double> samples);
std::string Micros(const Percentiles& p);  // "p50 ... us  p99 ... us  max ... us  (n=...)"
std::string Millis(const Percentiles& p);  // "p50 ... ms  p99 ... ms  max ... ms"

bool IsPong(const HttpReply& reply);
// The status, or why there was no answer.
std::string Describe(const HttpReply& reply);

// Failures are counted and the first few described. Not thread-safe: one per thread, merged.
class Problems {
 public:
  void Add(std::string what);
  void Merge(const Problems& other);
  long count() const { return count_; }
  void Print() const;

 private:
  long count_ = 0;
  std::vector<std::string> shown_;
};

}  // namespace velmora::soak
