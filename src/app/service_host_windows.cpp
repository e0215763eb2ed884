#include <windows.h>
// After windows.h, which it builds on.
#include <shlobj.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/service_host.h"
#include "app/service_status.h"
#include "base/platform.h"
#include "base/wide_path_windows.h"

namespace velmora {
namespace {

// StartServiceCtrlDispatcher gives ServiceMain no context argument, and one process runs one
// service: the state lives here.
struct HostState {
  std::wstring name;
  const ServiceCallbacks* callbacks = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex mutex;  // guards status and the reports
  ServiceStatus status;
  std::condition_variable stopping_or_done;  // wakes the reporter of the stop
  bool done = false;
};
HostState state;

DWORD StateCode(velmora::ServiceState service_state) {
  switch (service_state) {
    case velmora::ServiceState::kStartPending:
      return SERVICE_START_PENDING;
    case velmora::ServiceState::kRunning:
      return SERVICE_RUNNING;
    case velmora::ServiceState::kStopPending:
      return SERVICE_STOP_PENDING;
    case velmora::ServiceState::kStopped:
      break;
  }
  return SERVICE_STOPPED;
}

void ReportLocked(const ServiceReport& report) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = StateCode(report.state);
  if (report.accepts_stop) {
    status.dwControlsAccepted |=
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN;
  }
  if (report.accepts_time_change) status.dwControlsAccepted |= SERVICE_ACCEPT_TIMECHANGE;
  status.dwWin32ExitCode = report.exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(report.exit_code);
  status.dwCheckPoint = report.checkpoint;
  status.dwWaitHint = static_cast<DWORD>(report.wait_hint.count());
  ::SetServiceStatus(state.handle, &status);
}

ServiceControl ControlOf(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return ServiceControl::kStop;
    case SERVICE_CONTROL_PRESHUTDOWN:
      return ServiceControl::kPreShutdown;
    case SERVICE_CONTROL_SHUTDOWN:
      return ServiceControl::kShutdown;
    case SERVICE_CONTROL_INTERROGATE:
      return ServiceControl::kInterrogate;
    case SERVICE_CONTROL_TIMECHANGE:
      return ServiceControl::kTimeChange;
    default:
      return ServiceControl::kOther;
  }
}

// Runs on the manager's control thread, which must be answered at once: it reports, asks the
// service to stop (which only posts the stop) and returns. Nothing here starts a thread.
DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*) {
  ServiceStatus::ControlOutcome outcome;
  {
    std::lock_guard lock(state.mutex);
    outcome = state.status.OnControl(ControlOf(control));
    if (outcome.report) ReportLocked(*outcome.report);
  }
  if (outcome.time_changed) platform::ForgetLocalZoneRules();
  if (outcome.request_stop) {
    state.stopping_or_done.notify_all();
    state.callbacks->request_stop();
  }
  return outcome.handled ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// While the stop is pending, reports an advancing checkpoint at every interval until the run is
// done, so that the manager sees the stop progressing.
void ReportStopProgress() {
  std::unique_lock lock(state.mutex);
  while (!state.done) {
    state.stopping_or_done.wait_for(lock, kServiceStopReportInterval);
    if (state.done) break;
    if (auto report = state.status.NextStopReport()) ReportLocked(*report);
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  state.handle = ::RegisterServiceCtrlHandlerExW(state.name.c_str(), ControlHandler, nullptr);
  if (state.handle == nullptr) return;
  {
    std::lock_guard lock(state.mutex);
    ReportLocked(state.status.Starting());
  }
  // Started here, on the service's own thread, where a refused thread only costs the progress
  // reports of the stop (the manager then waits for the wait hint of the last one).
  std::thread reporter;
  try {
    reporter = std::thread(ReportStopProgress);
  } catch (const std::system_error&) {
  }
  const int exit_code = state.callbacks->run([] {
    std::lock_guard lock(state.mutex);
    ReportLocked(state.status.Running());
  });
  {
    std::lock_guard lock(state.mutex);
    state.done = true;
  }
  state.stopping_or_done.notify_all();
  if (reporter.joinable()) reporter.join();
  std::lock_guard lock(state.mutex);
  ReportLocked(state.status.Stopped(exit_code));
}

}  // namespace

bool RunAsServiceIfStartedByManager(const std::string& name, const ServiceCallbacks& callbacks) {
  // Converted as a path, since the name is also the service's folder (the product's never fails).
  auto wide_name = platform::WidePath(name);
  if (!wide_name) return false;
  state.name = std::move(*wide_name);
  state.callbacks = &callbacks;
  SERVICE_TABLE_ENTRYW table[] = {{state.name.data(), ServiceMain}, {nullptr, nullptr}};
  // Returns once ServiceMain has reported stopped. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT means
  // the process was not started by the manager; any other failure is treated the same way, so
  // that the program still does its work.
  return ::StartServiceCtrlDispatcherW(table) != FALSE;
}

void StopOnTerminationSignals(std::function<void()>) {
  // A program of the graphical subsystem gets no console control events.
}

Status EnterServiceDataFolder(const std::string& name) {
  auto wide_name = platform::WidePath(name);
  if (!wide_name) return std::unexpected(wide_name.error());
  wchar_t* program_data = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &program_data))) {
    ::CoTaskMemFree(program_data);
    return Fail("Can not find the ProgramData folder");
  }
  const std::wstring folder = std::wstring(program_data) + L"\\" + *wide_name;
  ::CoTaskMemFree(program_data);
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(platform::LastErrorMessage("mkdir", "%ProgramData%\\" + name));
  }
  if (!::SetCurrentDirectoryW(folder.c_str())) {
    return Fail(platform::LastErrorMessage("chdir", "%ProgramData%\\" + name));
  }
  return {};
}

}  // namespace velmora
