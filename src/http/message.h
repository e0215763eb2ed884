// The request and response as handlers, the router and the CORS policy see them: plain values,
// independent of the HTTP library that moves them over the wire. How a request is routed and
// answered is in route.h.
#pragma once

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

// The plain-text error response: drops an earlier Content-Length, sets the text content type and
// nosniff, keeps every other field (the CORS fields stay), and sends `message` plus a line feed.
void WriteTextError(Response& response, std::string_view message, int status);

}  // namespace velmora::http
