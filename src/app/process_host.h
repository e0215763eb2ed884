// Running under the Windows Service Control Manager. The service's own work (start-up, serving,
// stopping) is given as callbacks, so this file knows nothing of HTTP or records.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/file_system.h"

namespace velmora {

struct HostCallbacks {
  // Runs the service on the thread the manager gave it. It calls `report_running` once the service
  // is ready (not before), and returns 0 after a clean stop or a non-zero code after a failure.
  std::function<int(const std::function<void()>& report_running)> run;
  // Asks `run` to return soon; called on the manager's control thread for a stop or a system
  // shutdown, only after `report_running`. Must not block.
  std::function<void()> request_stop;
  // How long after a stop request `run` may take. Past that the service reports stopped (exit
  // code 0) and the process ends, whatever `run` is still waiting for.
  std::chrono::milliseconds stop_deadline{0};
};

// Hands the process to the Service Control Manager when the manager started it, runs `callbacks`
// as the service `name` and returns true once the service has reported stopped. Returns false at
// once, having done nothing, when the process was started any other way (by hand, a task, a test).
bool RunAsServiceIfStartedByManager(const std::string& name, const HostCallbacks& callbacks);

// From now on a request to terminate (SIGTERM, SIGINT on Linux) calls `request_stop` once, on a
// thread of its own; later ones are ignored, the stop being under way. If the process still runs
// `stop_deadline` later, that thread logs a line and ends it with exit status 0. Call it before
// any other thread starts, so that every thread leaves those signals to that one. Does nothing on
// Windows, where the program has no console and is stopped by the Service Control Manager.
void StopOnTerminationSignals(std::function<void()> request_stop,
                              std::chrono::milliseconds stop_deadline);

// Makes the service's working folder (%ProgramData%\<name>) through `file_system` if missing and
// enters it: a service starts in the system folder, where it must not keep its data. Windows only.
Status EnterServiceDataFolder(const std::string& name, FileSystem& file_system);

}  // namespace velmora
