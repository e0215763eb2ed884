// What a Windows service tells the Service Control Manager, and when, kept apart from the API
// calls so that the rules are tested on every platform (process_host_windows.cpp maps it 1:1):
//  - while starting or stopping it reports a pending state with a checkpoint that advances at
//    every report and a wait hint longer than the time to its next report, or the manager takes
//    it for hung;
//  - once running it accepts stop, pre-shutdown and shutdown: at system shutdown an ordinary
//    service gets only a few seconds, a service accepting pre-shutdown gets its pre-shutdown
//    time-out (set by the installer), which covers the stop's grace;
//  - a stop, pre-shutdown or shutdown asks the service to stop once; the control handler does no
//    more than that (it starts no thread and never waits).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora {

enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

enum class ServiceControl { kStop, kPreShutdown, kShutdown, kInterrogate, kTimeChange, kOther };

struct ServiceReport {
  ServiceState state = ServiceState::kStartPending;
  bool accepts_stop = false;  // stop, pre-shutdown and shutdown together
  bool accepts_time_change = false;
  std::uint32_t checkpoint = 0;  // 0 unless pending
  std::chrono::milliseconds wait_hint{0};
  int exit_code = 0;  // once stopped: 0 after a clean stop
};

// The manager waits this long for the next report while the service starts (folders, a slow disk).
constexpr std::chrono::milliseconds kServiceStartWaitHint = std::chrono::seconds(30);
// While stopping the service reports this often, each report promising the next within the hint.
constexpr std::chrono::milliseconds kServiceStopReportInterval = std::chrono::seconds(1);
constexpr std::chrono::milliseconds kServiceStopWaitHint = std::chrono::seconds(3);

class ScmStatus {
 public:
  struct ControlOutcome {
    bool handled = false;                 // false: the control is not implemented
    std::optional<ServiceReport> report;  // to report now
    bool request_stop = false;            // ask the service to stop (once per run)
    bool time_changed = false;            // the clock or the zone may have changed
  };

  ServiceReport Starting();
  ServiceReport Running();
  ControlOutcome OnControl(ServiceControl control);
  // While a stop is pending, the next report (checkpoint advanced); nothing otherwise.
  std::optional<ServiceReport> NextStopReport();
  ServiceReport Stopped(int exit_code);

  ServiceState state() const { return state_; }

 private:
  ServiceReport Pending(ServiceState state, std::chrono::milliseconds wait_hint);

  ServiceState state_ = ServiceState::kStopped;
  std::uint32_t checkpoint_ = 0;
};

}  // namespace velmora
