// Collects the log lines written while it lives (and restores the previous destination after).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace velmora::testing {

class LogCapture {
 public:
  LogCapture() : state_(std::make_shared<State>()) {
    previous_ = SetLogDestination(std::make_unique<Writer>(state_));
  }
  ~LogCapture() { SetLogDestination(std::move(previous_)); }

  // The messages logged so far, without date, time and line end: lines handed to the log's writer
  // thread are waited for.
  std::vector<std::string> Messages() const {
    (void)FlushLog(std::chrono::seconds(30));
    std::lock_guard lock(state_->mutex);
    return state_->messages;
  }
  // How many messages begin with `prefix`.
  int Count(const std::string& prefix) const {
    int count = 0;
    for (const std::string& message : Messages()) count += message.starts_with(prefix);
    return count;
  }
  // Waits until `count` messages begin with `prefix`, for lines written by a thread of their own
  // (the refused writes'); false if they have not come within 30 s.
  bool AwaitCount(const std::string& prefix, int count) const {
    std::unique_lock lock(state_->mutex);
    return state_->added.wait_for(lock, std::chrono::seconds(30), [&] {
      int found = 0;
      for (const std::string& message : state_->messages) found += message.starts_with(prefix);
      return found >= count;
    });
  }
  void Clear() {
    std::lock_guard lock(state_->mutex);
    state_->messages.clear();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> messages;
    std::condition_variable added;
  };
  class Writer : public LogWriter {
   public:
    explicit Writer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Result<std::size_t> Write(std::string_view line) override {
      std::lock_guard lock(state_->mutex);
      // "yyyy/mm/dd hh:mm:ss " is 20 bytes; the line feed is dropped.
      std::string_view message = line.substr(20);
      if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
      state_->messages.emplace_back(message);
      state_->added.notify_all();
      return line.size();
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<LogWriter> previous_;
};

}  // namespace velmora::testing
