#include "check/http_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>

#include "base/ascii.h"

namespace velmora::check {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

ProbeFailure Classify(const beast::error_code& error, bool connected) {
  using Kind = ProbeFailure::Kind;
  if (error == beast::error::timeout) {
    return {connected ? Kind::kReplyTimedOut : Kind::kConnectTimedOut, error.message()};
  }
  if (error == asio::error::connection_refused) return {Kind::kRefused, error.message()};
  if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again) {
    return {Kind::kUnknownHost, error.message()};
  }
  return {Kind::kOther, error.message()};
}

}  // namespace

std::string ProbeReply::Field(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (EqualsIgnoringAsciiCase(field, name)) return value;
  }
  return {};
}

std::expected<ProbeReply, ProbeFailure> Exchange(const Endpoint& endpoint,
                                                 const ProbeRequest& request,
                                                 std::chrono::milliseconds time_limit) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> out{bhttp::string_to_verb(request.method), request.target, 11};
  out.set(bhttp::field::host, endpoint.host + ":" + endpoint.port);
  out.set(bhttp::field::user_agent, "velmora-check");
  for (const auto& [name, value] : request.fields) out.insert(name, value);
  out.body() = request.body;
  out.prepare_payload();
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());

  beast::error_code failure;
  bool connected = false;
  // Each phase starts the next from its completion handler; io.run() returns when the chain ends.
  resolver.async_resolve(endpoint.host, endpoint.port, [&](beast::error_code error, auto results) {
    if (error) {
      failure = error;
      return;
    }
    stream.expires_after(time_limit);
    stream.async_connect(results, [&](beast::error_code error, const auto&) {
      if (error) {
        failure = error;
        return;
      }
      connected = true;
      stream.expires_after(time_limit);
      bhttp::async_write(stream, out, [&](beast::error_code error, std::size_t) {
        if (error) {
          failure = error;
          return;
        }
        bhttp::async_read(stream, buffer, parser,
                          [&](beast::error_code error, std::size_t) { failure = error; });
      });
    });
  });
  io.run();
  if (failure) return std::unexpected(Classify(failure, connected));

  ProbeReply reply;
  const auto& response = parser.get();
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    reply.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = response.body();
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  return reply;
}

}  // namespace velmora::check
