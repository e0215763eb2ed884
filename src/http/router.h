// Routes a request by method and exact path to one handler, or answers 404 / 405 itself.
// Built once before serving; read-only (and so shared without a lock) afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/message.h"

namespace velmora::http {

class Router {
 public:
  // Serves `method` on exactly `path` (case-sensitive, no cleaning).
  void Handle(std::string method, std::string path, Handler handler);
  // A route group owns `prefix` and every path below `prefix` + "/". A sub-route on "/" is reached
  // by `prefix` and by `prefix` + "/"; every other path in the group matches nothing.
  void HandleInGroup(const std::string& prefix, std::string method, const std::string& sub_path,
                     Handler handler);

  // Calls the route's handler, or answers 404 "404 page not found" or 405 with one Allow field per
  // method the path serves (none when the method is not one of the nine known methods).
  void Serve(Response& response, const Request& request) const;

 private:
  struct Route {
    std::string method;
    Handler handler;
  };
  std::unordered_map<std::string, std::vector<Route>> routes_;
};

// True for the nine method names the router knows, compared case-sensitively.
bool IsKnownMethod(std::string_view method);

void WriteNotFound(Response& response);
void WriteMethodNotAllowed(Response& response, const std::vector<std::string_view>& allowed);

}  // namespace velmora::http
