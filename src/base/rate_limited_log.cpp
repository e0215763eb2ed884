#include "base/rate_limited_log.h"

#include <utility>

#include "base/thread_start.h"

namespace velmora {
namespace {

// How often the thread looks for windows that ended: a summary comes at most this late.
constexpr std::chrono::seconds kSweepInterval(1);

}  // namespace

RateLimitedLog::RateLimitedLog(Options options) : options_(std::move(options)) {}

RateLimitedLog::~RateLimitedLog() {
  SummariseOpenCounts();
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
    if (!running_) WritePendingHere();
  }
  wake_.notify_one();
  if (thread.joinable()) thread.join();
}

bool RateLimitedLog::StartThread() {
  if (running_) return true;
  // Without one, the messages wait for a later event to start one, or for the end.
  thread_ = TryStartThread([this] { Run(); });
  running_ = thread_.joinable();
  return running_;
}

void RateLimitedLog::WritePendingHere() {
  auto messages = std::move(pending_);
  pending_.clear();
  mutex_.unlock();
  for (const auto& [message, entry] : messages) {
    try {
      options_.write(message, entry);
    } catch (...) {
      // No memory for the line: it is lost.
    }
  }
  mutex_.lock();
}

void RateLimitedLog::Note(std::string_view key, std::string message) noexcept {
  try {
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
      pending_.emplace_back(std::move(message), Entry::kFirst);
      counts_.emplace(std::string(key), Count{.window_end = now + options_.window});
      if (!StartThread()) return;
    }
    wake_.notify_one();
  } catch (...) {
    // No memory to note the event: it is lost, and the caller goes on.
  }
}

void RateLimitedLog::SummariseOpenCounts() noexcept {
  try {
    {
      MutexLock lock(mutex_);
      const auto now = options_.clock();
      for (auto& [key, count] : counts_) {
        if (count.events > 0) TakeSummary(key, count, now);
      }
      if (past_bound_.events > 0) TakeSummary(std::nullopt, past_bound_, now);
    }
    wake_.notify_one();
  } catch (...) {
    // No memory for the summaries: those counts are lost.
  }
}

bool RateLimitedLog::FlushUntil(std::chrono::steady_clock::time_point deadline) noexcept {
  try {
    MutexLock lock(mutex_);
    // Without a thread (none was needed yet, or none could be started) the flush writes here.
    if (!running_) {
      WritePendingHere();
      return true;
    }
    const std::uint64_t ticket = ++flushes_requested_;
    wake_.notify_one();
    return written_.wait_until(mutex_, deadline,
                               [&]() REQUIRES(mutex_) { return flushes_done_ >= ticket; });
  } catch (...) {
    return false;
  }
}

void RateLimitedLog::TakeSummary(std::optional<std::string_view> key, Count& count,
                                 std::chrono::system_clock::time_point now) {
  pending_.emplace_back(options_.summary(key, count.events), Entry::kSummary);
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
    const std::uint64_t flushes = flushes_requested_;
    const bool last_round = stopping_;
    try {
      if (!stopping_) TakeDueSummaries(options_.clock());
    } catch (...) {
      // No memory for a summary: its count waits for the next sweep.
    }
    WritePendingHere();
    flushes_done_ = flushes;
    written_.notify_all();
    if (last_round && pending_.empty()) return;
  }
}

}  // namespace velmora
