// One job run for many callers: callers that arrive while a run is under way share the next run,
// which begins once that one ends, after all of them arrived. No caller is given the result of a
// run that began before it asked; at most one run is under way; and a caller waiting for the next
// run holds no thread, only its `deliver`.
#pragma once

#include <cassert>
#include <functional>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace velmora {

template <typename T>
class SharedRun {
 public:
  using Deliver = std::function<void(const T&)>;

  explicit SharedRun(std::function<T()> run) : run_(std::move(run)) {}
  SharedRun(const SharedRun&) = delete;
  SharedRun& operator=(const SharedRun&) = delete;

  // Calls `deliver` once with the result of a run that begins after this call. With no run under
  // way, this thread runs it, delivers it, and goes on running for the callers that joined
  // meanwhile until none waits; with a run under way, this returns at once and the thread of that
  // run delivers after its next run. A run or a `deliver` that throws ends this thread's runs: the
  // `deliver`s of its batch and of every caller waiting are dropped uncalled, and the exception
  // reaches this caller.
  void Join(Deliver deliver) {
    {
      MutexLock lock(mutex_);
      waiting_.push_back(std::move(deliver));
      if (running_) return;
      running_ = true;
    }
    // A fault ends this loop: no caller may then be left waiting for a run that nobody starts.
    struct Fault {
      SharedRun& shared;
      bool ended = false;  // the loop ended normally, having found nobody waiting
      ~Fault() {
        if (ended) return;
        std::vector<Deliver> stranded;  // declared before the lock: let go outside it
        MutexLock lock(shared.mutex_);
        shared.running_ = false;
        stranded.swap(shared.waiting_);
      }
    } fault{*this};
    for (;;) {
      std::vector<Deliver> batch;
      {
        MutexLock lock(mutex_);
        assert(running_);  // at most one run is under way: this thread's
        if (waiting_.empty()) {
          running_ = false;  // under the lock that a caller checks it under: none is missed
          fault.ended = true;
          return;
        }
        batch.swap(waiting_);
      }
      const T result = run_();
      for (Deliver& each : batch) each(result);
    }
  }

 private:
  const std::function<T()> run_;
  // Held for moments, with no other lock taken under it; never held across a run or a `deliver`.
  Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
  std::vector<Deliver> waiting_ GUARDED_BY(mutex_);  // the callers of the next run
};

}  // namespace velmora
