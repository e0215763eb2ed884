// The JSON response: a document built whole in memory (service/record_json.h), sent as
// "application/json", or the plain-text 500 when it could not be built, so that a failure never
// leaves half a document on the wire.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "http/message.h"

namespace velmora::http {

// Sends the document as "application/json" with status 200, or the plain-text 500 with the error.
// Fields set earlier (the CORS ones) stay.
void WriteJsonResponse(Response& response, const Result<std::string>& document);
// The same for a document that is no longer needed; moves it instead of copying it.
void WriteJsonResponse(Response& response, Result<std::string>&& document);
// A cached encoding, sent as shared_body. A null pointer is sent as the document null.
void WriteJsonResponse(Response& response, std::shared_ptr<const std::string> document);

}  // namespace velmora::http
