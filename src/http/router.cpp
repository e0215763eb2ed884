#include "http/router.h"

#include <algorithm>
#include <array>

namespace velmora::http {
namespace {

// True for the nine method names the router knows, compared case-sensitively.
bool IsKnownMethod(std::string_view method) {
  static constexpr std::array<std::string_view, 9> kKnown = {
      "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};
  return std::find(kKnown.begin(), kKnown.end(), method) != kKnown.end();
}

void WriteNotFound(Response& response) {
  WriteTextError(response, "404 page not found", 404);
}

void WriteMethodNotAllowed(Response& response, const std::vector<std::string_view>& allowed) {
  response.status = 405;
  for (std::string_view method : allowed) response.Add("Allow", std::string(method));
  response.body.clear();
  response.shared_body.reset();
}

}  // namespace

void Router::Handle(std::string method, std::string path, Route route) {
  routes_[std::move(path)].push_back(MethodRoute{std::move(method), std::move(route)});
}

void Router::HandleInGroup(const std::string& prefix, std::string method,
                           const std::string& sub_path, Route route) {
  if (sub_path == "/") {
    Handle(method, prefix, route);
    Handle(std::move(method), prefix + "/", std::move(route));
  } else {
    Handle(std::move(method), prefix + sub_path, std::move(route));
  }
}

Route Router::Find(const Request& head, Response& response) const {
  if (!IsKnownMethod(head.method)) {
    WriteMethodNotAllowed(response, {});
    return {};
  }
  const std::string_view path = head.path.empty() ? std::string_view("/") : head.path;
  const auto found = routes_.find(std::string(path));
  if (found == routes_.end()) {
    WriteNotFound(response);
    return {};
  }
  std::vector<std::string_view> allowed;
  for (const MethodRoute& entry : found->second) {
    if (entry.method == head.method) return entry.route;
    allowed.push_back(entry.method);
  }
  WriteMethodNotAllowed(response, allowed);
  return {};
}

}  // namespace velmora::http
