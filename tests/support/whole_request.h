// Serving a request that is already whole (its body included) through the routes' dispatcher and
// the server's own RunHandler, on the calling thread: routing and handlers tested and fuzzed
// without a socket. Every handler runs here, the blocking ones included.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "http/message.h"
#include "http/route.h"

namespace velmora::testing {

// The answer to `request`, or nothing when its handler let go of its Respond uncalled (the server
// would close the connection). Returns once the handler has answered or let go.
inline std::optional<http::Response> ServeWholeRequest(const http::Dispatcher& dispatch,
                                                       http::Request request) {
  http::Response head_answer;
  const http::Route route = dispatch(request, head_answer);
  if (!route.Handled()) return head_answer;
  auto answered = std::make_shared<std::promise<http::Response>>();
  std::future<http::Response> answer = answered->get_future();
  http::RunHandler(
      route.handler, std::move(request), std::move(head_answer.fields),
      [answered](http::Response response) { answered->set_value(std::move(response)); });
  answered.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the promise went with the uncalled Respond
  }
}

}  // namespace velmora::testing
