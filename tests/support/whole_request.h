// Serving a request that is already whole (its body included) through the routes' dispatcher, on
// the calling thread: routing and handlers tested and fuzzed without a socket.
#pragma once

#include <utility>

#include "http/message.h"

namespace velmora::testing {

inline http::Handler WholeRequestHandler(http::Dispatcher dispatch) {
  return [dispatch = std::move(dispatch)](http::Response& response, const http::Request& request) {
    const http::Route route = dispatch(request, response);
    if (route.handler) route.handler(response, request);
  };
}

}  // namespace velmora::testing
