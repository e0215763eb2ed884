#include "base/rate_limited_log.h"

#include <utility>

namespace velmora {
namespace {

// How often the thread looks for windows that ended: a summary comes at most this late.
constexpr std::chrono::seconds kSweepInterval(1);

}  // namespace

RateLimitedLog::RateLimitedLog(Options options)
    : options_(std::move(options)), thread_([this] { Run(); }) {}

RateLimitedLog::~RateLimitedLog() {
  {
    MutexLock lock(mutex_);
    // The counts so far are summarised now rather than lost: their minute has not ended.
    for (auto& [key, count] : counts_) {
      if (count.events > 0) pending_.push_back(options_.summary(key, count.events));
    }
    if (past_bound_.events > 0)
      pending_.push_back(options_.summary(std::nullopt, past_bound_.events));
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void RateLimitedLog::Note(std::string_view key, std::string message) {
  key = key.substr(0, options_.max_key_bytes);
  {
    MutexLock lock(mutex_);
    if (auto found = counts_.find(key); found != counts_.end()) {
      ++found->second.events;
      return;
    }
    const auto now = options_.clock();
    if (counts_.size() >= options_.max_keys) {
      if (past_bound_.window_end == std::chrono::system_clock::time_point{}) {
        past_bound_.window_end = now + options_.window;
      }
      ++past_bound_.events;
      return;
    }
    counts_.emplace(std::string(key), Count{.window_end = now + options_.window});
    pending_.push_back(std::move(message));
  }
  wake_.notify_one();
}

void RateLimitedLog::Flush() {
  MutexLock lock(mutex_);
  const std::uint64_t ticket = ++flushes_requested_;
  wake_.notify_one();
  written_.wait(mutex_, [&]() REQUIRES(mutex_) { return flushes_done_ >= ticket; });
}

void RateLimitedLog::TakeSummary(std::optional<std::string_view> key, Count& count,
                                 std::chrono::system_clock::time_point now) {
  pending_.push_back(options_.summary(key, count.events));
  count.events = 0;
  // The next minute starts now, so that no key gets two summaries within one minute.
  count.window_end = now + options_.window;
}

void RateLimitedLog::TakeDueSummaries(std::chrono::system_clock::time_point now) {
  for (auto it = counts_.begin(); it != counts_.end();) {
    Count& count = it->second;
    if (count.window_end > now) {
      ++it;
    } else if (count.events > 0) {
      TakeSummary(it->first, count, now);
      ++it;
    } else {
      it = counts_.erase(it);
    }
  }
  if (past_bound_.window_end != std::chrono::system_clock::time_point{} &&
      past_bound_.window_end <= now) {
    if (past_bound_.events > 0) {
      TakeSummary(std::nullopt, past_bound_, now);
    } else {
      past_bound_.window_end = {};
    }
  }
}

void RateLimitedLog::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    wake_.wait_for(mutex_, kSweepInterval, [&]() REQUIRES(mutex_) {
      return stopping_ || !pending_.empty() || flushes_done_ < flushes_requested_;
    });
    if (!stopping_) TakeDueSummaries(options_.clock());
    const std::uint64_t flushes = flushes_requested_;
    std::vector<std::string> messages = std::move(pending_);
    pending_.clear();
    const bool last_round = stopping_;
    lock.Unlock();
    for (const std::string& message : messages) {
      try {
        options_.write(message);
      } catch (...) {
        // No memory for the line: it is lost, and the thread must go on.
      }
    }
    lock.Lock();
    flushes_done_ = flushes;
    written_.notify_all();
    if (last_round && pending_.empty()) return;
  }
}

}  // namespace velmora
