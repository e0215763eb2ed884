#include "http/http_server.h"

#include <functional>
#include <memory>

#include "base/log.h"
#include "base/quote.h"
#include "http/cors.h"
#include "http/handlers.h"
#include "http/router.h"
#include "http/server.h"

namespace velmora::http {

Dispatcher BuildServiceRoutes(RecordService& service) {
  auto handlers = std::make_shared<RecordHandlers>(service);
  // Every record-service call may wait on the disk or on the cache's lock: those routes run on
  // the blocking pool.
  auto record_route = [handlers](auto handle, bool reads_body = false, bool writes = false) {
    return Route{.handler = std::bind_front(handle, handlers),
                 .reads_body = reads_body,
                 .blocking = true,
                 .writes = writes};
  };
  auto router = std::make_shared<Router>();
  router->Handle("GET", "/ping", Route{.handler = HandlePing});
  router->HandleInGroup("/records", "GET", "/", record_route(&RecordHandlers::HandleGetRecords));
  router->HandleInGroup("/records", "DELETE", "/",
                        record_route(&RecordHandlers::HandleDeleteRecord, /*reads_body=*/false,
                                     /*writes=*/true));
  router->Handle("GET", "/signal", record_route(&RecordHandlers::HandleGetSignal));
  router->Handle("POST", "/SCS/SCSServlet",
                 record_route(&RecordHandlers::HandlePostRecord, /*reads_body=*/true,
                              /*writes=*/true));
  return [router](const Request& head, Response& response) -> Route {
    if (ApplyCors(ServiceCorsPolicy(), head, response)) return {};
    Route route = router->Find(head, response);
    // Decided on the head: the body of a refused upload is never kept, and nothing is stored.
    if (route.writes && FromForeignOrigin(ServiceCorsPolicy(), head)) {
      Logf("Refused %v %v from origin %v", head.method, head.path,
           QuoteForMessage(*head.Find("Origin")));
      WriteForeignOriginRefusal(response);
      return {};
    }
    return route;
  };
}

Result<std::unique_ptr<Server>> ListenOnServicePort(RecordService& service) {
  auto server = Server::Listen(kServicePort, BuildServiceRoutes(service), DefaultServerThreads());
  // Only once the port is ours can no other instance be writing into records/.
  if (server) service.RemoveStaleUploads();
  return server;
}

}  // namespace velmora::http
