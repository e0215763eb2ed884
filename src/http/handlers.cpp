#include "http/handlers.h"

#include <utility>

#include "http/json_response.h"
#include "http/query.h"
#include "service/record_json.h"

namespace velmora::http {

void HandlePing(Response& response, const Request&) {
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = "pong";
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

void RecordHandlers::HandleGetRecords(Response& response, const Request&,
                                      std::function<void()> answer) {
  listings_.Join([&response, answer = std::move(answer)](const EncodedListing& listing) {
    if (listing) {
      WriteJsonResponse(response, *listing);
    } else {
      WriteTextError(response, listing.error().message, 500);
    }
    answer();
  });
}

void RecordHandlers::HandleDeleteRecord(Response& response, const Request& request,
                                        std::function<void()> answer) {
  // A failed move is logged by the service and not reported: the answer is the fresh listing.
  (void)service_.DeleteRecord(QueryParameter(request.query, "filename"));
  HandleGetRecords(response, request, std::move(answer));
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
