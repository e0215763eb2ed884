#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

#include "app/service_host.h"

namespace velmora {

// There is no service manager protocol to answer on Linux: a unit file starts the program
// like a user would.
bool RunAsServiceIfStartedByManager(const std::string&, const ServiceCallbacks&) {
  return false;
}

void StopOnTerminationSignals(std::function<void()> request_stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked in this thread and so in every thread started later: the signals wait for sigwait
  // instead of ending the process, and no handler runs in a thread holding some lock.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    std::thread([signals, request_stop = std::move(request_stop)] {
      int received = 0;
      if (sigwait(&signals, &received) == 0) request_stop();
      // Later signals stay blocked and pending: the stop is under way.
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the signals would be lost: they keep their default, ending the process.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

Status EnterServiceDataFolder(const std::string& name) {
  return Fail("a service data folder for " + name + " exists only on Windows");
}

}  // namespace velmora
