#include "http/handlers.h"

#include <utility>

#include "http/json_response.h"
#include "http/query.h"
#include "service/record_json.h"

namespace velmora::http {

void HandlePing(Request, Respond respond) {
  Response response;
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = "pong";
  respond(std::move(response));
}

RecordHandlers::RecordHandlers(RecordService& service)
    : service_(service), listings_([this] { return List(); }) {}

RecordHandlers::EncodedListing RecordHandlers::List() {
  // The service logs a failed listing; every request that shares it is answered with the error.
  auto listing = service_.GetRecordsMetadata();
  if (!listing) return std::unexpected(listing.error());
  auto document = EncodeMetadataList(*listing);
  if (!document) return std::unexpected(document.error());
  return std::make_shared<const std::string>(std::move(*document));
}

void RecordHandlers::HandleGetRecords(Request, Respond respond) {
  listings_.Join([respond = std::move(respond)](const EncodedListing& listing) {
    Response response;
    if (listing) {
      WriteJsonResponse(response, *listing);
    } else {
      WriteTextError(response, listing.error().message, 500);
    }
    respond(std::move(response));
  });
}

void RecordHandlers::HandleDeleteRecord(Request request, Respond respond) {
  // A failed move is logged by the service and not reported: the answer is the fresh listing.
  (void)service_.DeleteRecord(QueryParameter(request.query, "filename"));
  HandleGetRecords(std::move(request), std::move(respond));
}

void RecordHandlers::HandleGetSignal(Request request, Respond respond) const {
  auto document = service_.GetSignalDocument(QueryParameter(request.query, "filename"));
  Response response;
  if (!document) {
    if (document.error().kind == ErrorKind::kNotFound) {
      WriteTextError(response, "Signal not found", 404);
    } else {
      WriteTextError(response, document.error().message, 500);
    }
  } else {
    WriteJsonResponse(response, *document);
  }
  respond(std::move(response));
}

void RecordHandlers::HandlePostRecord(Request request, Respond respond) const {
  // The server has already read the whole body, whatever its announced length or chunking.
  Response response;
  if (Status stored = service_.PostRecord(request.body); !stored) {
    WriteTextError(response, stored.error().message, 500);
  }
  respond(std::move(response));
}

}  // namespace velmora::http
