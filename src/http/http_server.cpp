#include "http/http_server.h"

#include "base/log.h"
#include "http/cors.h"
#include "http/handlers.h"
#include "http/router.h"
#include "http/server.h"

namespace velmora::http {

Handler BuildServiceHandler(RecordService& service) {
  auto handlers = std::make_shared<RecordHandlers>(service);
  auto router = std::make_shared<Router>();
  router->Handle("GET", "/ping", HandlePing);
  router->HandleInGroup("/records", "GET", "/", [handlers](Response& response, const Request& request) {
    handlers->HandleGetRecords(response, request);
  });
  router->HandleInGroup("/records", "DELETE", "/", [handlers](Response& response, const Request& request) {
    handlers->HandleDeleteRecord(response, request);
  });
  router->Handle("GET", "/signal", [handlers](Response& response, const Request& request) {
    handlers->HandleGetSignal(response, request);
  });
  router->Handle("POST", "/SCS/SCSServlet", [handlers](Response& response, const Request& request) {
    handlers->HandlePostRecord(response, request);
  });
  return [router](Response& response, const Request& request) {
    if (ApplyCors(ServiceCorsPolicy(), request, response)) return;
    router->Serve(response, request);
  };
}

Result<std::unique_ptr<Server>> ListenOnServicePort(RecordService& service) {
  auto server = Server::Listen(kServicePort, BuildServiceHandler(service), DefaultServerThreads());
  // Only once the port is ours can no other instance be writing into records/.
  if (server) service.RemoveStaleUploads();
  return server;
}

void StartHttpServer(RecordService& service) {
  auto server = ListenOnServicePort(service);
  if (!server) Fatalf("Server failed to start: %v", server.error());
  Fatalf("Server failed to start: %v", (*server)->Serve());
}

}  // namespace velmora::http
