// What the service does between its start and its stop, however it was started (by hand, by a
// unit file, by the Windows Service Control Manager): the working folders, the port, serving, and
// an orderly stop. Portable, so that its rules are tested on every platform.
#pragma once

#include <chrono>
#include <functional>

#include "base/mutex.h"
#include "base/product.h"
#include "http/connection_server.h"
#include "service/record_service.h"

namespace velmora {

// How long requests in flight may take to finish once a stop is requested.
constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(10);
// From a stop request to the end of the process at the latest: the grace, then room for the last
// answers to be written and the run to close. A handler still running then (a read from a hung
// volume) is not waited for: an upload it was storing leaves only its temporary file, which the
// next start removes, and every upload already answered is durable.
constexpr std::chrono::milliseconds kStopDeadline = kStopGrace + std::chrono::seconds(2);
// How long the end of the process waits for the log's last lines to be written: within the stop
// deadline, and short of it, so that a hung disk or a stalled standard error cannot keep a failed
// start from ending.
constexpr std::chrono::milliseconds kLastLinesLimit = std::chrono::seconds(2);
static_assert(kLastLinesLimit < kStopDeadline, "the last lines fit in a stop");
// At system shutdown Windows waits the pre-shutdown time-out for the service, and no longer.
static_assert(kPreShutdownTimeout > kStopDeadline, "a stop at shutdown must have time to end");

class Lifecycle {
 public:
  // `service` must outlive this object; it works in the current folder.
  explicit Lifecycle(RecordService& service) : service_(service) {}

  // Makes the folders, listens on kProductPort, calls `report_running` once the port is owned and
  // serves until a stop. Returns 0 after a requested stop (no log line), 1 after a failure, whose
  // line ("Can not create directory ...", "Server failed to start: ...") is already logged, and
  // also reported to the system log.
  int Run(const std::function<void()>& report_running);

  // Starts an orderly stop: no new connections, requests in flight get kStopGrace, requests
  // still waiting for a blocking thread are answered 503 at once. Returns at once, starting no
  // thread (a signal watcher or the manager's control handler calls it); callable from any
  // thread, before or during Run. Run itself may still wait for a handler that never returns: the
  // caller ends the process after kStopDeadline.
  void RequestStop();

 private:
  RecordService& service_;
  // Held for moments; the server's Shutdown, called under it, only posts to its threads.
  Mutex mutex_;
  bool stop_requested_ GUARDED_BY(mutex_) = false;
  http::ConnectionServer* server_ GUARDED_BY(mutex_) = nullptr;  // while serving
};

}  // namespace velmora
