// The service's whole request path without a socket: the CORS policy, the router and the handlers
// over a record service in a private temporary folder. The input is a request written as text:
//   line 1: the method; line 2: the target (path, then "?" and the query);
//   then "Name: value" lines up to an empty line; the rest is the body.
// Every answer must follow the CORS and routing rules whatever the method, path and fields.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/front_end_origins.h"
#include "fuzz_check.h"
#include "http/cors.h"
#include "http/http_server.h"
#include "service_sandbox.h"
#include "support/whole_request.h"

namespace {

using namespace velmora;
using http::Request;
using http::Response;

std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

Request ReadRequest(std::string_view text) {
  Request request;
  request.method = std::string(NextLine(text));
  const std::string_view target = NextLine(text);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  while (!text.empty()) {
    const std::string_view line = NextLine(text);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.fields.push_back(http::Field{std::string(line.substr(0, colon)), std::string(value)});
  }
  request.body = std::string(text);
  return request;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

std::vector<std::string> All(const Response& response, std::string_view name) {
  std::vector<std::string> values;
  for (const http::Field& field : response.fields) {
    if (http::FieldNameEquals(field.name, name)) values.push_back(field.value);
  }
  return values;
}

// The front end's origins, the one list the service's policy is made from; the matching (any
// letter case) is the oracle's own.
bool OriginAllowed(const std::string* origin) {
  static const std::set<std::string, std::less<>> kAllowed(kFrontEndOrigins.begin(),
                                                           kFrontEndOrigins.end());
  return origin != nullptr && kAllowed.contains(Lower(*origin));
}

bool MethodAllowed(const std::string& upper) {
  return upper == "GET" || upper == "POST" || upper == "DELETE" || upper == "OPTIONS";
}

// The methods each path serves; an empty path is "/".
std::set<std::string> RouteMethods(const std::string& path) {
  if (path == "/ping" || path == "/signal") return {"GET"};
  if (path == "/records" || path == "/records/") return {"GET", "DELETE"};
  if (path == "/SCS/SCSServlet") return {"POST"};
  return {};
}

bool KnownMethod(const std::string& method) {
  static const std::set<std::string> kKnown = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
                                               "PATCH",   "POST",   "PUT", "TRACE"};
  return kKnown.contains(method);
}

void CheckCors(const Request& request, const Response& response, bool preflight) {
  const std::string* origin = request.Find("Origin");
  const std::vector<std::string> vary = All(response, "Vary");
  const std::vector<std::string> allow_origin = All(response, "Access-Control-Allow-Origin");
  FUZZ_REQUIRE(allow_origin.size() <= 1);
  if (!preflight) {
    FUZZ_REQUIRE(vary == std::vector<std::string>{"Origin"});
    const bool allowed = OriginAllowed(origin) && MethodAllowed(Upper(request.method));
    FUZZ_REQUIRE(allow_origin.size() == (allowed ? 1u : 0u));
    if (allowed) FUZZ_REQUIRE(allow_origin[0] == *origin);
    FUZZ_REQUIRE(response.Find("Access-Control-Allow-Methods") == nullptr);
    FUZZ_REQUIRE(response.Find("Access-Control-Allow-Headers") == nullptr);
    return;
  }
  FUZZ_REQUIRE((vary == std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                                 "Access-Control-Request-Headers"}));
  FUZZ_REQUIRE(response.status == 200);
  FUZZ_REQUIRE(response.Body().empty());
  FUZZ_REQUIRE(response.Find("Content-Type") == nullptr);
  const std::string method = Upper(*request.Find("Access-Control-Request-Method"));
  const bool allowed = OriginAllowed(origin) && MethodAllowed(method);
  FUZZ_REQUIRE(allow_origin.size() == (allowed ? 1u : 0u));
  const std::string* allow_methods = response.Find("Access-Control-Allow-Methods");
  const std::string* allow_headers = response.Find("Access-Control-Allow-Headers");
  if (!allowed) {
    FUZZ_REQUIRE(allow_methods == nullptr && allow_headers == nullptr);
    return;
  }
  FUZZ_REQUIRE(allow_origin[0] == *origin);
  FUZZ_REQUIRE(allow_methods != nullptr && *allow_methods == method);
  const std::string* requested = request.Find("Access-Control-Request-Headers");
  const std::vector<std::string> names =
      requested ? http::ParseHeaderList(*requested) : std::vector<std::string>{};
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  FUZZ_REQUIRE((allow_headers != nullptr) == !names.empty());
  if (allow_headers != nullptr) FUZZ_REQUIRE(*allow_headers == joined);
}

void CheckRouting(const Request& request, const Response& response) {
  const std::string path = request.path.empty() ? "/" : request.path;
  const std::set<std::string> methods = RouteMethods(path);
  const std::string* content_type = response.Find("Content-Type");
  if (!KnownMethod(request.method) || (!methods.empty() && !methods.contains(request.method))) {
    FUZZ_REQUIRE(response.status == 405);
    FUZZ_REQUIRE(content_type == nullptr);
    FUZZ_REQUIRE(response.Body().empty());
    const std::vector<std::string> allow = All(response, "Allow");
    const std::set<std::string> listed(allow.begin(), allow.end());
    FUZZ_REQUIRE(listed.size() == allow.size());
    FUZZ_REQUIRE(listed == (KnownMethod(request.method) ? methods : std::set<std::string>{}));
    return;
  }
  FUZZ_REQUIRE(response.Find("Allow") == nullptr);
  if (methods.empty()) {
    FUZZ_REQUIRE(response.status == 404);
    FUZZ_REQUIRE(content_type != nullptr && *content_type == "text/plain; charset=utf-8");
    FUZZ_REQUIRE(response.Body() == "404 page not found\n");
    return;
  }
  // A write from a foreign origin is refused before its handler runs; nothing else is refused.
  const std::string* origin = request.Find("Origin");
  const bool writes = (request.method == "POST" && path == "/SCS/SCSServlet") ||
                      (request.method == "DELETE" && methods.contains("DELETE"));
  if (writes && origin != nullptr && !OriginAllowed(origin)) {
    FUZZ_REQUIRE(response.status == 403);
    FUZZ_REQUIRE(content_type != nullptr && *content_type == "text/plain; charset=utf-8");
    FUZZ_REQUIRE(response.Body() == "403 writes from this origin are not allowed\n");
    return;
  }
  // A handler ran.
  FUZZ_REQUIRE(response.status == 200 || response.status == 404 || response.status == 500);
  if (response.status != 200) {
    FUZZ_REQUIRE(content_type != nullptr && *content_type == "text/plain; charset=utf-8");
    FUZZ_REQUIRE(response.Body().ends_with("\n"));
  }
  if (response.status == 200 && path == "/SCS/SCSServlet") FUZZ_REQUIRE(response.Body().empty());
  if (response.status == 404) {
    FUZZ_REQUIRE(path == "/signal");
    FUZZ_REQUIRE(response.Body() == "Signal not found\n");
  }
  if (response.status == 200 && path == "/ping") FUZZ_REQUIRE(response.Body() == "pong");
  if (response.status == 200 && path.starts_with("/records")) {
    FUZZ_REQUIRE(*content_type == "application/json");
    // The stored examination is listed unless this very request archived it.
    FUZZ_REQUIRE(response.Body().starts_with("[{") || request.method == "DELETE");
  }
}

velmora::fuzz::ServiceSandbox* sandbox = nullptr;
http::Dispatcher* dispatch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::MuteLog();
  // Kept for the whole process; the folder is removed at a normal exit.
  static velmora::fuzz::ServiceSandbox the_sandbox;
  static http::Dispatcher the_dispatch = http::BuildServiceRoutes(the_sandbox.service());
  sandbox = &the_sandbox;
  dispatch = &the_dispatch;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Request request = ReadRequest(velmora::fuzz::AsText(data, size));
  const std::optional<Response> answer = velmora::testing::ServeWholeRequest(*dispatch, request);
  FUZZ_REQUIRE(answer.has_value());  // every request is answered
  const Response& response = *answer;

  const std::string* requested_method = request.Find("Access-Control-Request-Method");
  const bool preflight = request.method == "OPTIONS" && requested_method != nullptr &&
                         !requested_method->empty() && request.Find("Origin") != nullptr;
  FUZZ_REQUIRE(response.status == 200 || response.status == 403 || response.status == 404 ||
               response.status == 405 || response.status == 500);
  CheckCors(request, response, preflight);
  if (!preflight) CheckRouting(request, response);
  sandbox->Restore();
  return 0;
}
