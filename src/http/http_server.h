// The service's HTTP front: the CORS policy in front of the route table, and serving on
// kProductPort.
#pragma once

#include <memory>

#include "http/connection_server.h"
#include "http/message.h"
#include "service/record_service.h"

namespace velmora::http {

// The request path for the server: CORS first (a preflight is answered there), then the route
// table. Only the upload reads its body; the routes that call the record service are blocking.
// The upload and the deletion from a foreign origin are answered 403 and logged, unread.
// The dispatcher keeps what it needs; `service` must outlive it.
Dispatcher BuildServiceRoutes(RecordService& service);

// Listens on kProductPort with the service's routes and removes what killed uploads left behind;
// the error is the listening failure. The caller then calls Serve() (and may call Shutdown()).
Result<std::unique_ptr<ConnectionServer>> ListenOnServicePort(RecordService& service);

}  // namespace velmora::http
