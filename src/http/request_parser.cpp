#include "http/request_parser.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "base/ascii.h"

namespace velmora::http {
namespace {

// The part of a request target that routes it, its path and query: the target itself in origin
// form ("/path?query") and asterisk form ("*"); for an absolute http URI, which a client sends to a
// server it takes for a proxy, what follows the authority (an empty path stands for "/"; the Host
// field is not consulted for either form). Nothing for any other target: another scheme, a bare
// authority, a name without a slash, an http URI without a host or with user information (never
// part of the resource's name, and refused rather than dropped unseen).
std::optional<std::string_view> RoutedTarget(std::string_view target) {
  if (target.starts_with('/') || target == "*") return target;
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size() ||
      !EqualsIgnoringAsciiCase(target.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(kScheme.size());
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  // The host ends at the port's colon; an IPv6 literal keeps its colons inside brackets.
  std::size_t host_end = authority.find(':');
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
  }
  const std::string_view host = authority.substr(0, host_end);
  const std::string_view port =
      host_end < authority.size() ? authority.substr(host_end) : std::string_view();
  if (host.empty() || host == "[]") return std::nullopt;
  if (!port.empty() &&
      (port[0] != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
    return std::nullopt;
  }
  return rest.substr(authority_end);
}

}  // namespace

RequestParser::RequestParser() {
  body_limit(boost::none);
  header_limit(kRequestHeaderLimit);
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method_text,
                                    string_view target_text, int version, error_code& ec) {
  ec = {};
  const std::string_view method = method_text;
  version_ = version;
  request_.method.assign(method);
  const std::optional<std::string_view> routed = RoutedTarget(target_text);
  if (!routed) {
    ec = boost::beast::http::error::bad_target;
    return;
  }
  const std::string_view target = *routed;
  const std::size_t question = target.find('?');
  request_.path.assign(target.substr(0, question));
  if (request_.path.empty()) request_.path = "/";
  if (question != std::string_view::npos) request_.query.assign(target.substr(question + 1));
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = boost::beast::http::error::bad_version;  // a request parser never sees a status line
}

void RequestParser::on_field_impl(boost::beast::http::field, string_view name, string_view value,
                                  error_code& ec) {
  ec = {};
  request_.fields.push_back(Field{std::string(name), std::string(value)});
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      error_code& ec) {
  ec = {};
  if (!keep_body_) return;
  announced_ = length.value_or(0);
}

std::size_t RequestParser::on_body_impl(string_view piece_text, error_code& ec) {
  ec = {};
  const std::string_view piece = piece_text;
  if (!keep_body_) return piece.size();
  std::string& body = request_.body;
  const std::uint64_t needed = body.size() + piece.size();
  if (needed > body.capacity() && needed <= announced_) Reserve(GrowthFor(needed));
  try {
    body.append(piece);
  } catch (const std::exception&) {
    ec = boost::beast::http::error::buffer_overflow;
    return 0;
  }
  return piece.size();
}

// The announced length halved (rounding down) as often as it stays at or above `needed`: at most
// twice what has arrived, plus one byte, and the sizes lead up to the announced length by
// doubling, so the last growth copies half the body into a buffer of its final size and the body
// is never held twice. Rounding down matters: std::string grows a reservation short of twice its
// capacity to twice its capacity, so a step that more than doubles is kept as asked, while
// halves rounded up would end a few bytes past the announced length.
std::uint64_t RequestParser::GrowthFor(std::uint64_t needed) const {
  std::uint64_t size = announced_;
  while (size / 2 >= needed) size /= 2;
  return size;
}

void RequestParser::Reserve(std::uint64_t bytes) {
  try {
    request_.body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, request_.body.max_size())));
  } catch (const std::exception&) {
    // Grow as the bytes arrive instead.
  }
}

}  // namespace velmora::http
