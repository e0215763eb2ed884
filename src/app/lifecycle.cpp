#include "app/lifecycle.h"

#include "app/startup.h"
#include "base/log.h"
#include "http/http_server.h"

namespace velmora {

int Lifecycle::Run(const std::function<void()>& report_running) {
  if (!createDirectoriesOrLog(service_.durableFolders())) return 1;
  auto server = http::ListenOnServicePort(service_);
  if (!server) {
    Alertf(platform::SystemEvent::kServerFailed, "Server failed to start: %v", server.error());
    return 1;
  }
  {
    MutexLock lock(mutex_);
    if (stop_requested_) return 0;
    server_ = server->get();
  }
  report_running();
  Error error = (*server)->Serve();
  bool stopped_on_request;
  {
    MutexLock lock(mutex_);
    server_ = nullptr;
    stopped_on_request = stop_requested_;
  }
  if (stopped_on_request) return 0;
  Alertf(platform::SystemEvent::kServerFailed, "Server failed to start: %v", error);
  return 1;
}

void Lifecycle::RequestStop() {
  MutexLock lock(mutex_);
  if (stop_requested_) return;
  stop_requested_ = true;
  // Shutdown only posts the stop to the server's own threads. Under the lock, so that Run cannot
  // let the server go meanwhile.
  if (server_ != nullptr) server_->Shutdown(kStopGrace);
}

}  // namespace velmora
