// Routes a request head by method and exact path to one route, or answers 404 / 405 itself.
// Built once before serving; read-only (and so shared without a lock) afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/message.h"
#include "http/route.h"

namespace velmora::http {

class Router {
 public:
  // Serves `method` on exactly `path` (case-sensitive, no cleaning).
  void Handle(std::string method, std::string path, Route route);
  // A route group owns `prefix` and every path below `prefix` + "/". A sub-route on "/" is reached
  // by `prefix` and by `prefix` + "/"; every other path in the group matches nothing.
  void HandleInGroup(const std::string& prefix, std::string method, const std::string& sub_path,
                     Route route);

  // The route for the request's method and path. When there is none, `response` holds the answer
  // (404 "404 page not found", or 405 with one Allow field per method the path serves, none when
  // the method is not one of the nine known methods) and the returned route has no handler.
  Route Find(const Request& head, Response& response) const;

 private:
  struct MethodRoute {
    std::string method;
    Route route;
  };
  std::unordered_map<std::string, std::vector<MethodRoute>> routes_;
};

}  // namespace velmora::http
