#include <windows.h>
// After windows.h, which it builds on.
#include <shlobj.h>

#include <mutex>
#include <string>

#include "app/service_host.h"
#include "base/platform.h"
#include "base/wide_path_windows.h"

namespace velmora {
namespace {

// The start-up may take a moment (the folders, a slow disk): the manager waits this long for the
// next report before it gives up on the service.
constexpr DWORD kStartWaitHintMs = 30'000;
// A stop lets requests in flight finish for up to 10 s; a little more for the rest.
constexpr DWORD kStopWaitHintMs = 15'000;

// StartServiceCtrlDispatcher gives ServiceMain no context argument, and one process runs one
// service: the state lives here.
struct ServiceState {
  std::wstring name;
  const ServiceCallbacks* callbacks = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex mutex;  // guards status and running
  SERVICE_STATUS status{};
  bool running = false;
};
ServiceState state;

void ReportLocked(DWORD current_state, DWORD exit_code, DWORD wait_hint) {
  state.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  state.status.dwCurrentState = current_state;
  state.status.dwControlsAccepted =
      current_state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  state.status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  state.status.dwServiceSpecificExitCode = exit_code;
  state.status.dwWaitHint = wait_hint;
  const bool pending =
      current_state == SERVICE_START_PENDING || current_state == SERVICE_STOP_PENDING;
  state.status.dwCheckPoint = pending ? state.status.dwCheckPoint + 1 : 0;
  ::SetServiceStatus(state.handle, &state.status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      {
        std::lock_guard lock(state.mutex);
        if (!state.running) return NO_ERROR;
        state.running = false;
        ReportLocked(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
      }
      state.callbacks->request_stop();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  state.handle = ::RegisterServiceCtrlHandlerExW(state.name.c_str(), ControlHandler, nullptr);
  if (state.handle == nullptr) return;
  {
    std::lock_guard lock(state.mutex);
    ReportLocked(SERVICE_START_PENDING, 0, kStartWaitHintMs);
  }
  const int exit_code = state.callbacks->run([] {
    std::lock_guard lock(state.mutex);
    state.running = true;
    ReportLocked(SERVICE_RUNNING, 0, 0);
  });
  std::lock_guard lock(state.mutex);
  state.running = false;
  ReportLocked(SERVICE_STOPPED, static_cast<DWORD>(exit_code), 0);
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
