#include <windows.h>
// After windows.h, which it builds on.
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>

#include "app/process_host.h"
#include "app/scm_status.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/platform.h"
#include "base/thread_start.h"
#include "base/wide_path_windows.h"

namespace velmora {
namespace {

// StartServiceCtrlDispatcher gives ServiceMain no context argument, and one process runs one
// service: the state lives here.
struct HostState {
  std::wstring name;
  const HostCallbacks* callbacks = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  // Guards the status and the reports; no other lock is taken under it but the log's.
  Mutex mutex;
  ScmStatus status GUARDED_BY(mutex);
  std::condition_variable_any stopping_or_done;  // wakes the reporter of the stop
  bool done GUARDED_BY(mutex) = false;
  // Set by the control handler when it asks for the stop: the deadline counts from then.
  std::optional<std::chrono::steady_clock::time_point> stop_requested_at GUARDED_BY(mutex);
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

void ReportLocked(const ServiceReport& report) REQUIRES(state.mutex) {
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
  try {
    ScmStatus::ControlOutcome outcome;
    {
      MutexLock lock(state.mutex);
      outcome = state.status.OnControl(ControlOf(control));
      if (outcome.report) ReportLocked(*outcome.report);
      if (outcome.request_stop) state.stop_requested_at = std::chrono::steady_clock::now();
    }
    if (outcome.time_changed) platform::ForgetLocalZoneRules();
    if (outcome.request_stop) {
      state.stopping_or_done.notify_all();
      state.callbacks->request_stop();
    }
    return outcome.handled ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  } catch (...) {
    // A stop that could not be asked for still ends at its deadline (ReportStopProgress).
    LogCurrentFault("the service control handler");
    return NO_ERROR;
  }
}

// The stop's deadline has passed with the run still waiting for a handler (a read from a hung
// volume, say), which would keep the service stop-pending for ever, and shutdowns and upgrades
// waiting on it. Reports stopped, with exit code 0 since the stop was asked for (a failure would
// start the recovery actions), and ends the process at once. Called with state.mutex held and
// keeps it: ServiceMain and the dispatcher's return wait on it, so nothing of the run is torn
// down beside the handlers still running.
[[noreturn]] void EndOverdueStop() REQUIRES(state.mutex) {
  try {
    const auto seconds =
        std::chrono::ceil<std::chrono::seconds>(state.callbacks->stop_deadline).count();
    Alertf(platform::SystemEvent::kStopOverran,
           "Stop took longer than %v s: ending with requests still running",
           std::to_string(seconds));
    // Bounded: the disk the line goes to may be the one that hangs.
    (void)FlushLog(std::chrono::milliseconds(500));
  } catch (...) {
  }
  ReportLocked(state.status.Stopped(0));
  // Documented: after SERVICE_STOPPED the process may end at any time.
  ::TerminateProcess(::GetCurrentProcess(), 0);
  for (;;) ::Sleep(INFINITE);  // TerminateProcess returns at once; the end follows
}

// While the stop is pending, reports an advancing checkpoint at every interval until the run is
// done, so that the manager sees the stop progressing; ends the process at the stop's deadline.
void ReportStopProgress() {
  MutexLock lock(state.mutex);
  while (!state.done) {
    auto wait =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kServiceStopReportInterval);
    if (state.stop_requested_at) {
      const auto deadline = *state.stop_requested_at + state.callbacks->stop_deadline;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) EndOverdueStop();
      wait = std::min(wait, deadline - now);
    }
    state.stopping_or_done.wait_for(state.mutex, wait);
    if (state.done) break;
    if (auto report = state.status.NextStopReport()) ReportLocked(*report);
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  state.handle = ::RegisterServiceCtrlHandlerExW(state.name.c_str(), ControlHandler, nullptr);
  if (state.handle == nullptr) return;
  {
    MutexLock lock(state.mutex);
    ReportLocked(state.status.Starting());
  }
  // Started here, on the service's own thread, where a refused thread only costs the progress
  // reports of the stop (the manager then waits for the wait hint of the last one).
  std::thread reporter = TryStartThread(ReportStopProgress);
  int exit_code = 1;
  try {
    exit_code = state.callbacks->run([] {
      MutexLock lock(state.mutex);
      ReportLocked(state.status.Running());
    });
  } catch (...) {
    LogCurrentFault("the service");
    // Ends as a failure (the recovery actions restart the service), unless the fault came during
    // a stop that was asked for.
    MutexLock lock(state.mutex);
    exit_code = state.stop_requested_at ? 0 : 1;
  }
  {
    MutexLock lock(state.mutex);
    state.done = true;
  }
  state.stopping_or_done.notify_all();
  if (reporter.joinable()) reporter.join();
  MutexLock lock(state.mutex);
  ReportLocked(state.status.Stopped(exit_code));
}

}  // namespace

bool RunAsServiceIfStartedByManager(const std::string& name, const HostCallbacks& callbacks) {
  // Converted as a path, since the name is also the service's folder (the product's never fails).
  auto wide_name = platform::WidePath(name);
  if (!wide_name) return false;
  state.name = std::move(*wide_name);
  state.callbacks = &callbacks;
  SERVICE_TABLE_ENTRYW table[] = {{state.name.data(), ServiceMain}, {nullptr, nullptr}};
  // Returns once ServiceMain has reported stopped. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT means
  // the process was not started by the manager; any other failure is treated the same way, so
  // that the program still does its work.
  const bool dispatched = ::StartServiceCtrlDispatcherW(table) != FALSE;
  // A stop ended at its deadline holds the lock until the process ends: main's clean-up must not
  // run beside the handlers still running.
  MutexLock lock(state.mutex);
  return dispatched;
}

void StopOnTerminationSignals(std::function<void()>, std::chrono::milliseconds) {
  // A program of the graphical subsystem gets no console control events.
}

Status EnterServiceDataFolder(const std::string& name, FileSystem& file_system) {
  wchar_t* program_data = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &program_data))) {
    ::CoTaskMemFree(program_data);
    return Fail("Can not find the ProgramData folder");
  }
  const std::string folder = platform::NarrowText(program_data) + "\\" + name;
  ::CoTaskMemFree(program_data);
  if (auto made = file_system.MakeDirectory(folder, 0777); !made) {
    return std::unexpected(made.error());
  }
  auto wide = platform::WidePath(folder);
  if (!wide) return std::unexpected(wide.error());
  // The one call of the service's on a path outside the file system: the working folder is the
  // process's, not a file's, and every relative path of the service starts there.
  if (!::SetCurrentDirectoryW(wide->c_str())) {
    return Fail(platform::LastErrorMessage("chdir", folder));
  }
  return {};
}

}  // namespace velmora
