#include "soak_common.h"

#include <algorithm>
#include <cstdio>

namespace velmora::soak {

namespace {
constexpr std::size_t kMaxProblemsShown = 20;
}

boost::asio::ip::tcp::endpoint Endpoint(const Options& options) {
  return {boost::asio::ip::make_address_v4("127.0.0.1"), options.port};
}

Clock::duration Timeout(const Options& options) {
  return std::chrono::seconds(options.timeout_seconds);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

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

bool IsPong(const HttpReply& reply) {
  return reply.status == 200 && reply.body == "pong";
}

std::string Describe(const HttpReply& reply) {
  return reply.status == 0 ? reply.error : "status " + std::to_string(reply.status);
}

void Problems::Add(std::string what) {
  ++count_;
  if (shown_.size() < kMaxProblemsShown) shown_.push_back(std::move(what));
}

void Problems::Merge(const Problems& other) {
  count_ += other.count_;
  for (const std::string& what : other.shown_) {
    if (shown_.size() < kMaxProblemsShown) shown_.push_back(what);
  }
}

void Problems::Print() const {
  for (const std::string& what : shown_) std::printf("  problem: %s\n", what.c_str());
  if (count_ > static_cast<long>(shown_.size())) {
    std::printf("  ... and %ld more\n", count_ - static_cast<long>(shown_.size()));
  }
}

}  // namespace velmora::soak
