// Started by hand (or by a log-on task, or a unit file), the service takes no arguments, reads no
// environment and prints nothing: it works in its current folder, reports through
// logs/velmora.log and stops in an orderly way on SIGTERM or SIGINT. Started by the Windows
// Service Control Manager, it runs as the service "Velmora" in %ProgramData%\Velmora and stops in
// the same way when the manager asks. Both ways run through one Lifecycle. The installer runs it
// once more, elevated, with --configure-service, to set what only an administrator may set.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/lifecycle.h"
#include "app/log_file.h"
#include "app/process_host.h"
#include "app/scm_config.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/product.h"
#include "base/real_file_system.h"
#include "base/rotating_writer.h"
#include "service/record_service.h"

namespace {

using namespace velmora;

// What both ways of running share, done once per process: every log line goes to the rotating
// log file (which opens, and makes its folder, at the first line), the allocator and open-file
// settings, and the one run of the one record service, working in the current folder. Starts no
// thread.
Lifecycle& prepareRun() {
  SetLogDestination(std::make_unique<RotatingWriter>(RealFileSystem(), LogFileOptions()));
  platform::RetainFreedMemory();
  platform::RaiseOpenFileLimit();
  static RecordService service(
      RecordService::Options{.root = "", .clock = SystemNow, .file_system = RealFileSystem()});
  static Lifecycle run(service);
  return run;
}

// Started by hand: the run's last lines (a failed start's alert, the counts that the server's end
// wrote) reach the log file and the system log before the process ends, unless the disk or
// standard error holds them past kLastLinesLimit; then the process ends without them, and without
// the static destructors, which the log's writer threads may still be using.
int endRun(int status) {
  if (!FlushLog(kLastLinesLimit)) std::_Exit(status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();
  if (argc == 2 && std::string_view(argv[1]) == kConfigureServiceSwitch) {
    const Status configured = ConfigureInstalledService(kProductName);
    if (!configured) std::cerr << "velmora: " << configured.error().message << "\n";
    return configured ? 0 : 1;
  }
  // Set on the service's thread and read on the manager's control thread: an atomic, so that the
  // stop sees the run complete.
  std::atomic<Lifecycle*> run{nullptr};
  const HostCallbacks callbacks{
      // The service's working folder is not the one it is started in, and a failed start is
      // reported to the manager (so that its recovery actions apply).
      .run =
          [&run](const std::function<void()>& report_running) {
            // Without its folder the service has nowhere to write its log line: the system log
            // is all that is left.
            if (Status entered = EnterServiceDataFolder(kProductName, RealFileSystem()); !entered) {
              Alertf(platform::SystemEvent::kDataFolderFailed, "Can not enter the data folder: %v",
                     entered.error());
              (void)FlushLog(kLastLinesLimit);
              return 2;
            }
            Lifecycle& prepared = prepareRun();
            run.store(&prepared, std::memory_order_release);
            const int status = prepared.Run(report_running);
            // Before the manager hears that the service stopped, after which the process may
            // end at any moment.
            (void)FlushLog(kLastLinesLimit);
            return status;
          },
      // Stop requests come only after the service reported running, so `run` is set by then; one
      // that came earlier finds nothing to stop, and the stop deadline ends the process.
      .request_stop =
          [&run] {
            if (Lifecycle* started = run.load(std::memory_order_acquire)) started->RequestStop();
          },
      .stop_deadline = kStopDeadline,
  };
  if (RunAsServiceIfStartedByManager(kProductName, callbacks)) return 0;

  Lifecycle& by_hand = prepareRun();
  // Before the run starts any thread, so that the signals reach the watcher only. A stop takes
  // the run and nothing else: the set-up above is never done again.
  StopOnTerminationSignals([&by_hand] { by_hand.RequestStop(); }, kStopDeadline);
  return endRun(by_hand.Run([] {}));
}
