#include "http/route.h"

#include <atomic>
#include <cassert>
#include <exception>
#include <string>
#include <utility>

#include "base/log.h"

namespace velmora::http {

struct Respond::Answer {
  std::function<void(Response)> deliver;
  std::atomic<bool> called{false};
};

Respond::Respond(std::function<void(Response)> deliver)
    : answer_(std::make_shared<Answer>(std::move(deliver))) {}

void Respond::operator()(Response response) const {
  const bool again = answer_->called.exchange(true);
  assert(!again && "a request was answered twice");
  if (again) return;
  // Let go of what `deliver` holds (the connection, among others) once it has answered.
  const std::function<void(Response)> deliver = std::move(answer_->deliver);
  deliver(std::move(response));
}

void RunHandler(const Handler& handler, Request request, std::vector<Field> fields_first,
                std::function<void(Response)> deliver) {
  // Once the handler has answered, the request is gone and the connection may be reading the
  // next one: the names for the fault's log line are copied first.
  const std::string method = request.method;
  const std::string path = request.path;
  Respond respond([fields_first = std::move(fields_first),
                   deliver = std::move(deliver)](Response answer) mutable {
    fields_first.insert(fields_first.end(), std::make_move_iterator(answer.fields.begin()),
                        std::make_move_iterator(answer.fields.end()));
    answer.fields = std::move(fields_first);
    deliver(std::move(answer));
  });
  try {
    handler(std::move(request), std::move(respond));
  } catch (const std::exception& fault) {
    Logf("Fault while serving %v %v: %v", method, path, fault.what());
  } catch (...) {
    Logf("Fault while serving %v %v: %v", method, path, "unknown exception");
  }
}

}  // namespace velmora::http
