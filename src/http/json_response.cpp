#include "http/json_response.h"

#include <string_view>
#include <utility>

namespace velmora::http {
namespace {

constexpr std::string_view kJsonContentType = "application/json";

}  // namespace

void WriteJsonResponse(Response& response, const Result<std::string>& document) {
  WriteJsonResponse(response, Result<std::string>(document));
}

void WriteJsonResponse(Response& response, Result<std::string>&& document) {
  if (!document) {
    WriteTextError(response, document.error().message, 500);
    return;
  }
  response.Set("Content-Type", std::string(kJsonContentType));
  response.status = 200;
  response.shared_body.reset();
  response.body = std::move(*document);
}

void WriteJsonResponse(Response& response, std::shared_ptr<const std::string> document) {
  response.Set("Content-Type", std::string(kJsonContentType));
  response.status = 200;
  response.body.clear();
  if (!document) {
    response.shared_body.reset();
    response.body = "null\n";
    return;
  }
  response.shared_body = std::move(document);
}

}  // namespace velmora::http
