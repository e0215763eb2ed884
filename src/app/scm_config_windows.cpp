#include <windows.h>

#include <string>

#include "app/scm_config.h"
#include "base/product.h"
#include "base/wide_path_windows.h"

namespace velmora {
namespace {

// Closes a Service Control Manager handle when it goes out of scope.
struct ScHandle {
  SC_HANDLE handle;
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle != nullptr) ::CloseServiceHandle(handle);
  }
};

}  // namespace

Status ConfigureInstalledService(const std::string& name) {
  auto wide_name = platform::WidePath(name);
  if (!wide_name) return std::unexpected(wide_name.error());
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.handle == nullptr) {
    return Fail(platform::LastErrorMessage("OpenSCManager", "the Service Control Manager"));
  }
  ScHandle service(::OpenServiceW(manager.handle, wide_name->c_str(), SERVICE_CHANGE_CONFIG));
  if (service.handle == nullptr) return Fail(platform::LastErrorMessage("OpenService", name));
  // At system shutdown the manager waits this long for a service that accepts pre-shutdown (an
  // ordinary one gets a few seconds; the default pre-shutdown time-out is 10 s): enough for the
  // stop's grace and the rest of the stop.
  SERVICE_PRESHUTDOWN_INFO info{
      static_cast<DWORD>(std::chrono::milliseconds(kPreShutdownTimeout).count())};
  if (!::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info)) {
    return Fail(platform::LastErrorMessage("ChangeServiceConfig2", name));
  }
  return {};
}

}  // namespace velmora
