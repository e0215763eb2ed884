// Parses one HTTP/1.x request straight into a Request. Beast's own message parser keeps each field
// in storage that holds at most 64 KiB and throws past that; this one keeps fields of any length
// that fits in the header limit, so a long field is served instead of ending the process.
#pragma once

#include <cstdint>

#include <boost/beast/http/basic_parser.hpp>

#include "http/message.h"

namespace velmora::http {

// The most a request's head may take. Beast's 8 KB default refuses long cookies and query strings
// that browsers send in practice.
constexpr std::uint32_t kRequestHeaderLimit = 1 << 20;

// The body has no limit of its own and is dropped as it arrives unless KeepBody() was called after
// the head: then it is gathered in Request::body. That buffer grows with what has arrived, to at
// most about twice that, and never past the announced length: what a client announces commits no
// memory it has not sent (on Windows a reservation is committed memory, and a few clients
// announcing gigabytes could exhaust the machine's commit limit), while a body of announced length
// ends in a buffer of its own size. A chunked body grows as a string grows.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  Request& request() { return request_; }
  int version() const { return version_; }  // 10 for HTTP/1.0, 11 for HTTP/1.1
  void KeepBody() { keep_body_ = true; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method_text, string_view target_text,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view piece, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) override {
    return on_body_impl(piece, ec);
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }

  std::uint64_t GrowthFor(std::uint64_t needed) const;
  void Reserve(std::uint64_t bytes);

  Request request_;
  int version_ = 11;
  bool keep_body_ = false;
  std::uint64_t announced_ = 0;  // the announced body length; 0 when chunked or not kept
};

}  // namespace velmora::http
