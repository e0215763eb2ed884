#include "http/router.h"

#include <algorithm>
#include <array>

namespace velmora::http {

bool IsKnownMethod(std::string_view method) {
  static constexpr std::array<std::string_view, 9> kKnown = {
      "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};
  return std::find(kKnown.begin(), kKnown.end(), method) != kKnown.end();
}

void WriteNotFound(Response& response) { WriteTextError(response, "404 page not found", 404); }

void WriteMethodNotAllowed(Response& response, const std::vector<std::string_view>& allowed) {
  response.status = 405;
  for (std::string_view method : allowed) response.Add("Allow", std::string(method));
  response.body.clear();
  response.shared_body.reset();
}

void Router::Handle(std::string method, std::string path, Handler handler) {
  routes_[std::move(path)].push_back(Route{std::move(method), std::move(handler)});
}

void Router::HandleInGroup(const std::string& prefix, std::string method,
                           const std::string& sub_path, Handler handler) {
  if (sub_path == "/") {
    Handle(method, prefix, handler);
    Handle(std::move(method), prefix + "/", std::move(handler));
  } else {
    Handle(std::move(method), prefix + sub_path, std::move(handler));
  }
}

void Router::Serve(Response& response, const Request& request) const {
  if (!IsKnownMethod(request.method)) {
    WriteMethodNotAllowed(response, {});
    return;
  }
  const std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
  const auto found = routes_.find(std::string(path));
  if (found == routes_.end()) {
    WriteNotFound(response);
    return;
  }
  std::vector<std::string_view> allowed;
  for (const Route& route : found->second) {
    if (route.method == request.method) {
      route.handler(response, request);
      return;
    }
    allowed.push_back(route.method);
  }
  WriteMethodNotAllowed(response, allowed);
}

}  // namespace velmora::http
