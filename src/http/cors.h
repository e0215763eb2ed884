// The cross-origin policy in front of every route. A read from a foreign origin is served but gets
// no Access-Control-Allow-Origin, so the browser withholds the answer from the page. A write from a
// foreign origin is refused outright: a browser sends a POST with a plain-text body (a no-cors
// fetch, a form) without asking first, so withholding the answer would not stop it being stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace velmora::http {

struct CorsPolicy {
  std::vector<std::string> allowed_origins;  // lower case, compared exactly
  std::vector<std::string> allowed_methods;  // upper case; OPTIONS always counts as allowed
};

// The service's fixed policy: the two local development origins and the hosted front end's test
// and production origins; GET, POST and DELETE; any request header; no credentials, no max-age.
const CorsPolicy& ServiceCorsPolicy();

// Adds the CORS fields for `request` to `response`. Returns true when the request was a preflight,
// which is then fully answered (200, empty body) and must not be routed.
bool ApplyCors(const CorsPolicy& policy, const Request& request, Response& response);

// True when the request carries an Origin field that the policy does not allow, "null" and an empty
// value included. A request without one (the device, curl, the set-up check) is not foreign.
bool FromForeignOrigin(const CorsPolicy& policy, const Request& request);

// The answer to a write from a foreign origin: 403 with a short plain-text reason.
void WriteForeignOriginRefusal(Response& response);

// Splits an Access-Control-Request-Headers value into canonical header names
// ("content-type, x-custom" -> "Content-Type", "X-Custom").
std::vector<std::string> ParseHeaderList(std::string_view value);

}  // namespace velmora::http
