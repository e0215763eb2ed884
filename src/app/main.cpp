// Started by hand (or by a log-on task), the service takes no arguments, reads no environment and
// prints nothing: it works in its current folder and reports through logs/velmora.log. Started by
// the Windows Service Control Manager, it runs as the service "Velmora" in %ProgramData%\Velmora
// and stops in an orderly way when asked.
#include <memory>

#include "app/service_host.h"
#include "app/service_log.h"
#include "app/service_run.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/rotating_writer.h"
#include "http/http_server.h"
#include "service/record_service.h"

namespace {

using namespace velmora;

constexpr const char* kServiceName = "Velmora";

// What both ways of running share: every log line goes to the rotating log file (which opens, and
// makes its folder, at the first line), the allocator and open-file settings, and the one record
// service, working in the current folder.
RecordService& prepareService() {
  SetLogDestination(std::make_unique<RotatingWriter>(ServiceLogOptions()));
  platform::RetainFreedMemory();
  platform::RaiseOpenFileLimit();
  static RecordService service(RecordService::Options{.root = "", .clock = SystemNow});
  return service;
}

// The service's working folder is not the one it is started in, and a failed start is reported to
// the manager (so that its recovery actions apply) instead of only ending the process.
int runAsService(ServiceRun*& run, const std::function<void()>& report_running) {
  // Without its folder the service has nowhere to write even its log line.
  if (!EnterServiceDataFolder(kServiceName)) return 2;
  static ServiceRun service_run(prepareService());
  run = &service_run;
  return service_run.Run(report_running);
}

}  // namespace

int main() {
  ServiceRun* run = nullptr;
  const ServiceCallbacks callbacks{
      .run =
          [&run](const std::function<void()>& report_running) {
            return runAsService(run, report_running);
          },
      // Stop requests come only after the service reported running, so `run` is set by then.
      .request_stop = [&run] { run->RequestStop(); },
  };
  if (RunAsServiceIfStartedByManager(kServiceName, callbacks)) return 0;

  // The log destination is set before the folders exist.
  RecordService& service = prepareService();
  createDirectories();
  http::StartHttpServer(service);
}
