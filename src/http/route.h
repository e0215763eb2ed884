// The one shape of every handler, and the route that says how the server goes on with a request
// once its head has been looked at.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "http/message.h"

namespace velmora::http {

// The answer to one request: called exactly once, with the whole response, at once or later and
// from any thread. Copies share that one answer; calling it a second time is a fault (asserted in
// debug builds, ignored otherwise). When the last copy goes uncalled (its handler threw, or let
// go of it), the request goes unanswered, and the server closes its connection.
class Respond {
 public:
  explicit Respond(std::function<void(Response)> deliver);
  void operator()(Response response) const;

 private:
  struct Answer;
  std::shared_ptr<Answer> answer_;
};

// Every handler: the request is moved in, and `respond` is called once with the answer. A handler
// that computes its answer calls it before it returns; one that shares a listing with other
// requests calls it when that listing's run ends, holding no thread meanwhile.
using Handler = std::function<void(Request request, Respond respond)>;

struct Route {
  Handler handler{};        // empty: the response is complete already (a preflight, 404...)
  bool reads_body = false;  // the handler reads Request::body; any other body is read and dropped
  // Where the handler runs: a handler that may wait on the disk, a lock or a sleep runs on the
  // server's blocking pool, every other one on the serving thread that read the request.
  bool blocking = false;
  bool writes = false;  // the handler stores or moves records: refused for a foreign origin

  bool Handled() const { return static_cast<bool>(handler); }
};

// Looks at a request's head (everything but the body, which is still unread), puts into `response`
// the fields every answer to it carries, and says how to go on. Must not block.
using Dispatcher = std::function<Route(const Request& head, Response& response)>;

// Runs `handler` on `request`, on the calling thread; its answer reaches `deliver` with
// `fields_first` (what the dispatcher put in for every answer) before its own fields. A fault the
// handler throws is logged ("Fault while serving METHOD PATH: ..."); unless the handler answered
// before it, the request then goes unanswered.
void RunHandler(const Handler& handler, Request request, std::vector<Field> fields_first,
                std::function<void(Response)> deliver);

}  // namespace velmora::http
