#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "app/process_host.h"
#include "base/log.h"
#include "base/thread_start.h"

namespace velmora {
namespace {

// How long the line of an overdue stop may take: the disk it goes to may be the one that hangs.
constexpr std::chrono::milliseconds kLastLineLimit{500};

}  // namespace

// There is no service manager protocol to answer on Linux: a unit file starts the program
// like a user would.
bool RunAsServiceIfStartedByManager(const std::string&, const HostCallbacks&) {
  return false;
}

void StopOnTerminationSignals(std::function<void()> request_stop,
                              std::chrono::milliseconds stop_deadline) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked in this thread and so in every thread started later: the signals wait for sigwait
  // instead of ending the process, and no handler runs in a thread holding some lock.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread watcher =
      TryStartThread([signals, request_stop = std::move(request_stop), stop_deadline] {
        int received = 0;
        if (sigwait(&signals, &received) != 0) return;
        // Later signals stay blocked and pending: the stop is under way.
        try {
          request_stop();
        } catch (...) {
          // The stop could not even be asked for: the deadline below still ends the process.
          LogCurrentFault("the stop on a signal");
        }
        // An orderly stop ends the process long before: this thread ends with it. A handler that
        // never returns (a read from a hung volume) would keep the process waiting for it forever.
        std::this_thread::sleep_for(stop_deadline);
        try {
          Alertf(platform::SystemEvent::kStopOverran,
                 "Stop took longer than %v s: ending with requests still running",
                 std::to_string(std::chrono::ceil<std::chrono::seconds>(stop_deadline).count()));
        } catch (...) {
        }
        (void)FlushLog(kLastLineLimit);
        // Without the static destructors, which the threads still running may be using.
        ::_exit(0);
      });
  if (watcher.joinable()) {
    watcher.detach();
  } else {
    // Without the thread the signals would be lost: they keep their default, ending the process.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

Status EnterServiceDataFolder(const std::string& name, FileSystem&) {
  return Fail("a service data folder for " + name + " exists only on Windows");
}

}  // namespace velmora
