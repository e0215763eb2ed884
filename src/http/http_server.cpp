#include "http/http_server.h"

#include <functional>
#include <memory>

#include "base/log.h"
#include "base/product.h"
#include "base/quote.h"
#include "base/rate_limited_log.h"
#include "http/connection_server.h"
#include "http/cors.h"
#include "http/handlers.h"
#include "http/router.h"

namespace velmora::http {
namespace {

// The refused writes' lines: a page can send thousands a second, and a line each would rotate the
// log's history away within minutes and hold a serving thread on every write to the disk.
std::shared_ptr<RateLimitedLog> MakeRefusalLog() {
  return std::make_shared<RateLimitedLog>(RateLimitedLog::Options{
      .summary =
          [](std::optional<std::string_view> origin, std::int64_t count) {
            const std::string from =
                origin ? "origin " + QuoteForMessage(*origin) : std::string("other origins");
            return FormatLogMessage("Refused %v more writes from %v in the last minute",
                                    std::to_string(count), from);
          },
      .write = [](const std::string& message, RateLimitedLog::Entry) { Logf("%v", message); },
  });
}

}  // namespace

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
  auto refusals = MakeRefusalLog();
  return [router, refusals](const Request& head, Response& response) -> Route {
    if (ApplyCors(ServiceCorsPolicy(), head, response)) return {};
    Route route = router->Find(head, response);
    // Decided on the head: the body of a refused upload is never kept, and nothing is stored.
    if (route.writes && FromForeignOrigin(ServiceCorsPolicy(), head)) {
      const std::string& origin = *head.Find("Origin");
      refusals->Note(origin, FormatLogMessage("Refused %v %v from origin %v", head.method,
                                              head.path, QuoteForMessage(origin)));
      WriteForeignOriginRefusal(response);
      return {};
    }
    return route;
  };
}

Result<std::unique_ptr<ConnectionServer>> ListenOnServicePort(RecordService& service) {
  auto server =
      ConnectionServer::Listen(kProductPort, BuildServiceRoutes(service), DefaultServerThreads());
  // Only once the port is ours can no other instance be writing into records/.
  if (server) service.RemoveStaleUploads();
  return server;
}

}  // namespace velmora::http
