// One HTTP/1.1 exchange with the service, on a fresh connection, with a time limit on each phase.
// A failure says which phase failed and how, so that the check can name the likely cause.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/product.h"

namespace velmora::check {

struct Endpoint {
  std::string host = "127.0.0.1";
  std::string port = std::to_string(kProductPort);
};

struct ProbeRequest {
  std::string method;  // GET, POST, DELETE, OPTIONS
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> fields = {};
  std::string body = {};
};

struct ProbeReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  // The first value of a header field (names compared without case), or "" when absent.
  std::string Field(std::string_view name) const;
};

struct ProbeFailure {
  enum class Kind {
    kUnknownHost,      // the name does not resolve
    kRefused,          // nothing accepts connections there
    kConnectTimedOut,  // no answer at all to the connection attempt
    kReplyTimedOut,    // connected, but no complete answer in time
    kOther,
  } kind;
  std::string message;  // the system's text
};

std::expected<ProbeReply, ProbeFailure> Exchange(const Endpoint& endpoint,
                                                 const ProbeRequest& request,
                                                 std::chrono::milliseconds time_limit);

}  // namespace velmora::check
