#include "http/handlers.h"

#include "http/json_response.h"
#include "service/record_json.h"
#include "http/query.h"

namespace velmora::http {

void HandlePing(Response& response, const Request&) {
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = "pong";
}

void RecordHandlers::HandleGetRecords(Response& response, const Request&) const {
  auto listing = service_.GetRecordsMetadata();
  if (!listing) {
    WriteTextError(response, listing.error().message, 500);
    return;
  }
  WriteJsonResponse(response, EncodeMetadataList(*listing));
}

void RecordHandlers::HandleDeleteRecord(Response& response, const Request& request) const {
  // A failed move is logged by the service and not reported: the answer is the fresh listing.
  (void)service_.DeleteRecord(QueryParameter(request.query, "filename"));
  HandleGetRecords(response, request);
}

void RecordHandlers::HandleGetSignal(Response& response, const Request& request) const {
  auto document = service_.GetSignalDocument(QueryParameter(request.query, "filename"));
  if (!document) {
    if (document.error().kind == ErrorKind::kNotFound) {
      WriteTextError(response, "Signal not found", 404);
    } else {
      WriteTextError(response, document.error().message, 500);
    }
    return;
  }
  WriteJsonResponse(response, *document);
}

void RecordHandlers::HandlePostRecord(Response& response, const Request& request) const {
  // The server has already read the whole body, whatever its announced length or chunking.
  if (Status stored = service_.PostRecord(request.body); !stored) {
    WriteTextError(response, stored.error().message, 500);
  }
}

}  // namespace velmora::http
