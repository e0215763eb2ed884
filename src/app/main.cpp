// The service takes no arguments, reads no environment and prints nothing: it works in its
// current folder and reports through logs/velmora.log.
#include <memory>

#include "app/rotating_writer.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/platform.h"
#include "http/http_server.h"
#include "service/record_service.h"

int main() {
  using namespace velmora;
  // The destination is set before the folders exist; the writer opens its file at the first line.
  SetLogDestination(std::make_unique<RotatingWriter>(RotatingWriter::Options{}));
  createDirectories();
  platform::RetainFreedMemory();
  platform::RaiseOpenFileLimit();
  static RecordService service(RecordService::Options{.root = "",
                                                      .clock = SystemNow});
  http::StartHttpServer(service);
}
