// The request and response as handlers, the router and the CORS policy see them: plain values,
// independent of the HTTP library that moves them over the wire.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::http {

struct Field {
  std::string name;
  std::string value;
};

// Field names compare without regard to ASCII letter case.
bool FieldNameEquals(std::string_view a, std::string_view b);

struct Request {
  std::string method;
  std::string path;   // as sent, without the query; an empty path counts as "/"
  std::string query;  // the text after the first '?', without it
  std::vector<Field> fields;
  std::string body;

  // The value of the first field of that name, or nullptr.
  const std::string* Find(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Field> fields;
  std::string body;
  // A body shared with a cache (an encoded record); when set it is sent instead of `body`.
  std::shared_ptr<const std::string> shared_body;

  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string value);
  // Adds one more field line, keeping earlier ones of the same name.
  void Add(std::string_view name, std::string value);
  void Remove(std::string_view name);
  const std::string* Find(std::string_view name) const;
  std::string_view Body() const { return shared_body ? std::string_view(*shared_body) : body; }
};

// A handler answers one request by filling the response.
using Handler = std::function<void(Response&, const Request&)>;
// A handler that may answer after it returns, from any thread: it fills the response and then
// calls `answer` once, touching neither the response nor the request again. Until then the
// request holds no thread. Dropping `answer` uncalled leaves the request unanswered: its
// connection is closed.
using DeferredHandler =
    std::function<void(Response&, const Request&, std::function<void()> answer)>;

// How the server goes on with a request once its head has been looked at.
struct Route {
  Handler handler{};           // both empty: the response is complete already (a preflight, 404...)
  DeferredHandler deferred{};  // set in place of `handler` by a route that may answer later
  bool reads_body = false;  // the handler reads Request::body; any other body is read and dropped
  bool blocking = false;    // the handler may wait on the disk, a lock or a sleep
  bool writes = false;      // the handler stores or moves records: refused for a foreign origin

  bool Handled() const { return handler || deferred; }
};

// Looks at a request's head (everything but the body, which is still unread), puts into `response`
// the fields every answer to it carries, and says how to go on. Must not block.
using Dispatcher = std::function<Route(const Request& head, Response& response)>;

// The plain-text error response: drops an earlier Content-Length, sets the text content type and
// nosniff, keeps every other field (the CORS fields stay), and sends `message` plus a line feed.
void WriteTextError(Response& response, std::string_view message, int status);

}  // namespace velmora::http
