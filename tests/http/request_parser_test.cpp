// The request parser fed bytes directly, without a socket: the request target's forms, the heads
// it refuses, the head limit, long fields, and the rule by which a kept body's buffer grows.
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace velmora::http {
namespace {

namespace beast = boost::beast;

// A parser fed as the server's reads feed it: what the parser leaves unused (a chunk's closing
// line break, say) waits in the buffer for the bytes that follow.
struct Wire {
  // Feeds `bytes`; a stop for more input is not an error.
  beast::error_code Feed(std::string_view bytes) {
    pending += bytes;
    while (!pending.empty() && !parser.is_done()) {
      beast::error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == beast::http::error::need_more || (!ec && used == 0)) return {};
      if (ec) return ec;
    }
    return {};
  }

  RequestParser parser;
  std::string pending;
};

std::string Chunk(std::string_view piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + std::string(piece) + "\r\n";
}

TEST(RequestParser, Head) {
  const std::string long_value(100 * 1024, 'c');  // past Beast's 64 KiB per field
  const std::string filler(kRequestHeaderLimit, 'f');
  struct Case {
    const char* name;
    std::string head;
    beast::http::error error;  // need_more: none
    std::string path;
    std::string query;
    int version;
    std::size_t fields;
    std::size_t longest_value;
  } cases[] = {
      {"target split at the first question mark",
       "GET /signal?filename=a?b.xml HTTP/1.1\r\nHost: x\r\n\r\n", beast::http::error::need_more,
       "/signal", "filename=a?b.xml", 11, 1, 1},
      {"HTTP/1.0", "GET /ping HTTP/1.0\r\n\r\n", beast::http::error::need_more, "/ping", "", 10, 0,
       0},
      {"a field longer than 64 KiB is kept whole",
       "GET / HTTP/1.1\r\nCookie: " + long_value + "\r\nHost: x\r\n\r\n",
       beast::http::error::need_more, "/", "", 11, 2, long_value.size()},
      {"a head past the limit", "GET / HTTP/1.1\r\nX-Filler: " + filler + "\r\n\r\n",
       beast::http::error::header_limit, "/", "", 11, 0, 0},
      {"a status line in place of a request line", "HTTP/1.1 200 OK\r\n\r\n",
       beast::http::error::bad_method, "", "", 11, 0, 0},
      {"bare LF line ends", "GET /ping HTTP/1.1\nHost: x\n\n", beast::http::error::bad_version, "",
       "", 11, 0, 0},
      {"both Content-Length and Transfer-Encoding",
       "POST /SCS/SCSServlet HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       beast::http::error::bad_transfer_encoding, "", "", 11, 0, 0},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", beast::http::error::need_more, "*",
       "", 11, 1, 1},
      // A client that takes the service for a proxy names the whole URI; the Host field does not
      // count then.
      {"absolute form: routed by its path",
       "POST http://127.0.0.1:8080/SCS/SCSServlet HTTP/1.1\r\n"
       "Host: elsewhere.example:81\r\n\r\n",
       beast::http::error::need_more, "/SCS/SCSServlet", "", 11, 1, 20},
      {"absolute form: scheme in any case, query kept",
       "GET HTtP://Workstation.local/signal?filename=a?b.xml HTTP/1.0\r\n\r\n",
       beast::http::error::need_more, "/signal", "filename=a?b.xml", 10, 0, 0},
      {"absolute form without a path", "GET http://127.0.0.1:8080 HTTP/1.1\r\n\r\n",
       beast::http::error::need_more, "/", "", 11, 0, 0},
      {"absolute form with a query and no path", "GET http://localhost?x=1 HTTP/1.1\r\n\r\n",
       beast::http::error::need_more, "/", "x=1", 11, 0, 0},
      {"absolute form: an IPv6 literal", "GET http://[::1]:8080/ping HTTP/1.1\r\n\r\n",
       beast::http::error::need_more, "/ping", "", 11, 0, 0},
      {"https", "GET https://127.0.0.1:8080/ping HTTP/1.1\r\n\r\n", beast::http::error::bad_target,
       "", "", 11, 0, 0},
      {"ftp", "GET ftp://127.0.0.1/ping HTTP/1.1\r\n\r\n", beast::http::error::bad_target, "", "",
       11, 0, 0},
      {"a scheme followed by no authority", "GET foo:bar HTTP/1.1\r\n\r\n",
       beast::http::error::bad_target, "", "", 11, 0, 0},
      {"http: with one slash", "GET http:/ping HTTP/1.1\r\n\r\n", beast::http::error::bad_target,
       "", "", 11, 0, 0},
      {"authority form", "CONNECT 127.0.0.1:8080 HTTP/1.1\r\n\r\n", beast::http::error::bad_target,
       "", "", 11, 0, 0},
      {"a name without a slash", "GET ping HTTP/1.1\r\n\r\n", beast::http::error::bad_target, "",
       "", 11, 0, 0},
      {"absolute form without a host", "GET http:///ping HTTP/1.1\r\n\r\n",
       beast::http::error::bad_target, "", "", 11, 0, 0},
      {"absolute form with user information", "GET http://user@127.0.0.1/ping HTTP/1.1\r\n\r\n",
       beast::http::error::bad_target, "", "", 11, 0, 0},
      {"absolute form with a port that is no number",
       "GET http://127.0.0.1:80x/ping HTTP/1.1\r\n\r\n", beast::http::error::bad_target, "", "", 11,
       0, 0},
      {"absolute form with an open IPv6 literal", "GET http://[::1/ping HTTP/1.1\r\n\r\n",
       beast::http::error::bad_target, "", "", 11, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    RequestParser& parser = wire.parser;
    const beast::error_code ec = wire.Feed(c.head);
    if (c.error != beast::http::error::need_more) {
      EXPECT_EQ(ec, c.error) << ec.message();
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(parser.is_header_done());
    const Request& request = parser.request();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(parser.version(), c.version);
    EXPECT_EQ(request.fields.size(), c.fields);
    std::size_t longest = 0;
    for (const Field& field : request.fields) longest = std::max(longest, field.value.size());
    EXPECT_EQ(longest, c.longest_value);
  }
}

// The body, fed piece by piece after the head as the server does: kept only when asked for, and
// then in a buffer that never grows past twice what has arrived nor past the announced length.
TEST(RequestParser, BodyGrowth) {
  constexpr std::size_t kPiece = 4096;
  const std::string piece(kPiece, 'x');
  struct Case {
    const char* name;
    bool keep;
    bool chunked;
    std::uint64_t announced;     // Content-Length; ignored when chunked
    std::size_t pieces;          // of kPiece bytes each
    bool done;                   // the whole body has arrived
    std::size_t final_capacity;  // 0: not checked
  } cases[] = {
      {"announced and whole: ends in a buffer of its own size", true, false, 40 * kPiece, 40, true,
       40 * kPiece},
      {"announced length not a power of two", true, false, 40 * kPiece - 7, 40, true,
       40 * kPiece - 7},
      {"a gigabyte announced, 40 pieces sent", true, false, std::uint64_t{1} << 30, 40, false, 0},
      {"chunked: grows as it arrives", true, true, 0, 40, true, 0},
      {"not kept: dropped as it arrives", false, false, 40 * kPiece, 40, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    RequestParser& parser = wire.parser;
    const std::string head =
        "POST /SCS/SCSServlet HTTP/1.1\r\nHost: x\r\n" +
        (c.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                   : "Content-Length: " + std::to_string(c.announced) + "\r\n") +
        "\r\n";
    ASSERT_FALSE(wire.Feed(head));
    ASSERT_TRUE(parser.is_header_done());
    if (c.keep) parser.KeepBody();
    const std::string& body = parser.request().body;
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      const std::string bytes =
          piece.substr(0, c.chunked ? kPiece : std::min<std::uint64_t>(kPiece, c.announced - sent));
      ASSERT_FALSE(wire.Feed(c.chunked ? Chunk(bytes) : bytes));
      sent += bytes.size();
      if (!c.keep) continue;
      ASSERT_EQ(body.size(), sent);
      EXPECT_LE(body.capacity(), 2 * sent + 1) << "after " << sent << " bytes";
      if (!c.chunked) {
        EXPECT_LE(body.capacity(), c.announced) << "after " << sent << " bytes";
      }
    }
    if (c.chunked) {
      ASSERT_FALSE(wire.Feed("0\r\n\r\n"));
    }
    EXPECT_EQ(parser.is_done(), c.done);
    EXPECT_EQ(body.size(), c.keep ? sent : 0);
    if (c.final_capacity != 0) {
      EXPECT_EQ(body.capacity(), c.final_capacity);
    }
  }
}

}  // namespace
}  // namespace velmora::http
