// Serving a request that is already whole (its body included) through the routes' dispatcher, on
// the calling thread: routing and handlers tested and fuzzed without a socket.
#pragma once

#include <future>
#include <memory>
#include <utility>

#include "http/message.h"

namespace velmora::testing {

inline http::Handler WholeRequestHandler(http::Dispatcher dispatch) {
  return [dispatch = std::move(dispatch)](http::Response& response, const http::Request& request) {
    const http::Route route = dispatch(request, response);
    if (route.handler) route.handler(response, request);
    if (route.deferred) {
      // Returns once the handler has answered, or has let go of its answer without calling it.
      auto answered = std::make_shared<std::promise<void>>();
      std::future<void> done = answered->get_future();
      route.deferred(response, request, [answered] { answered->set_value(); });
      done.wait();
    }
  };
}

}  // namespace velmora::testing
