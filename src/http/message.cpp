#include "http/message.h"

#include <algorithm>

#include "base/ascii.h"
namespace velmora::http {

bool FieldNameEquals(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

namespace {
const std::string* FindIn(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& field : fields) {
    if (FieldNameEquals(field.name, name)) return &field.value;
  }
  return nullptr;
}
}  // namespace

const std::string* Request::Find(std::string_view name) const {
  return FindIn(fields, name);
}
const std::string* Response::Find(std::string_view name) const {
  return FindIn(fields, name);
}

void Response::Remove(std::string_view name) {
  std::erase_if(fields, [&](const Field& field) { return FieldNameEquals(field.name, name); });
}

void Response::Set(std::string_view name, std::string value) {
  Remove(name);
  Add(name, std::move(value));
}

void Response::Add(std::string_view name, std::string value) {
  fields.push_back(Field{std::string(name), std::move(value)});
}

void WriteTextError(Response& response, std::string_view message, int status) {
  response.Remove("Content-Length");
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.Set("X-Content-Type-Options", "nosniff");
  response.status = status;
  response.shared_body.reset();
  response.body.assign(message);
  response.body += '\n';
}

}  // namespace velmora::http
