#include "app/scm_status.h"

namespace velmora {

ServiceReport ScmStatus::Pending(ServiceState state, std::chrono::milliseconds wait_hint) {
  state_ = state;
  ++checkpoint_;
  return ServiceReport{.state = state, .checkpoint = checkpoint_, .wait_hint = wait_hint};
}

ServiceReport ScmStatus::Starting() {
  checkpoint_ = 0;
  return Pending(ServiceState::kStartPending, kServiceStartWaitHint);
}

ServiceReport ScmStatus::Running() {
  state_ = ServiceState::kRunning;
  checkpoint_ = 0;
  return ServiceReport{
      .state = ServiceState::kRunning, .accepts_stop = true, .accepts_time_change = true};
}

ScmStatus::ControlOutcome ScmStatus::OnControl(ServiceControl control) {
  ControlOutcome outcome;
  switch (control) {
    case ServiceControl::kStop:
    case ServiceControl::kPreShutdown:
    case ServiceControl::kShutdown:
      outcome.handled = true;
      // Before running nothing is accepted yet; once stopping, a second request changes nothing.
      if (state_ == ServiceState::kRunning) {
        outcome.report = Pending(ServiceState::kStopPending, kServiceStopWaitHint);
        outcome.request_stop = true;
      }
      break;
    case ServiceControl::kTimeChange:
      outcome.handled = true;
      outcome.time_changed = true;
      break;
    case ServiceControl::kInterrogate:
      outcome.handled = true;
      break;
    case ServiceControl::kOther:
      break;
  }
  return outcome;
}

std::optional<ServiceReport> ScmStatus::NextStopReport() {
  if (state_ != ServiceState::kStopPending) return std::nullopt;
  return Pending(ServiceState::kStopPending, kServiceStopWaitHint);
}

ServiceReport ScmStatus::Stopped(int exit_code) {
  state_ = ServiceState::kStopped;
  checkpoint_ = 0;
  return ServiceReport{.state = ServiceState::kStopped, .exit_code = exit_code};
}

}  // namespace velmora
