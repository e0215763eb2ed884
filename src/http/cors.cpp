#include "http/cors.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/front_end_origins.h"

namespace velmora::http {
namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Transformed(std::string_view text, char (*convert)(char)) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), convert);
  return out;
}

bool OriginAllowed(const CorsPolicy& policy, std::string_view origin) {
  if (origin.empty()) return false;
  const std::string lower = AsciiLowered(origin);
  return std::find(policy.allowed_origins.begin(), policy.allowed_origins.end(), lower) !=
         policy.allowed_origins.end();
}

bool MethodAllowed(const CorsPolicy& policy, const std::string& upper_method) {
  return upper_method == "OPTIONS" ||
         std::find(policy.allowed_methods.begin(), policy.allowed_methods.end(), upper_method) !=
             policy.allowed_methods.end();
}

}  // namespace

const CorsPolicy& ServiceCorsPolicy() {
  static const CorsPolicy policy{{kFrontEndOrigins.begin(), kFrontEndOrigins.end()},
                                 {"GET", "POST", "DELETE"}};
  return policy;
}

bool FromForeignOrigin(const CorsPolicy& policy, const Request& request) {
  const std::string* origin = request.Find("Origin");
  return origin != nullptr && !OriginAllowed(policy, *origin);
}

void WriteForeignOriginRefusal(Response& response) {
  WriteTextError(response, "403 writes from this origin are not allowed", 403);
}

std::vector<std::string> ParseHeaderList(std::string_view value) {
  std::vector<std::string> names;
  std::string name;
  bool capital = true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool last = i + 1 == value.size();
    const bool separator = c == ' ' || c == ',';
    if (IsLetter(c)) {
      name += capital ? AsciiUpper(c) : AsciiLower(c);
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
      name += c;
    }
    if (!separator && !last) capital = c == '-';
    if (separator || last) {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
      capital = true;
    }
  }
  return names;
}

bool ApplyCors(const CorsPolicy& policy, const Request& request, Response& response) {
  const std::string* origin = request.Find("Origin");
  const std::string* requested_method = request.Find("Access-Control-Request-Method");
  const bool preflight = request.method == "OPTIONS" && requested_method != nullptr &&
                         !requested_method->empty() && origin != nullptr;
  if (!preflight) {
    response.Add("Vary", "Origin");
    if (origin != nullptr && OriginAllowed(policy, *origin) &&
        MethodAllowed(policy, Transformed(request.method, AsciiUpper))) {
      response.Set("Access-Control-Allow-Origin", *origin);
    }
    return false;
  }

  response.Add("Vary", "Origin");
  response.Add("Vary", "Access-Control-Request-Method");
  response.Add("Vary", "Access-Control-Request-Headers");
  response.status = 200;
  const std::string method = Transformed(*requested_method, AsciiUpper);
  if (OriginAllowed(policy, *origin) && MethodAllowed(policy, method)) {
    const std::string* requested_headers = request.Find("Access-Control-Request-Headers");
    const std::vector<std::string> headers =
        requested_headers ? ParseHeaderList(*requested_headers) : std::vector<std::string>{};
    response.Set("Access-Control-Allow-Origin", *origin);
    response.Set("Access-Control-Allow-Methods", method);
    if (!headers.empty()) {
      std::string joined;
      for (const std::string& header : headers) {
        if (!joined.empty()) joined += ", ";
        joined += header;
      }
      response.Set("Access-Control-Allow-Headers", std::move(joined));
    }
  }
  return true;
}

}  // namespace velmora::http
