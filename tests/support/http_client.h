// A small blocking HTTP/1.1 client over one connection, with a deadline on every step, shared by
// the tests and the soak tool. Replies are framed by Content-Length (what the service always
// sends). Exchange() never throws and reports a failure in the reply; the raw calls the tests use
// (SendRaw, ReadReply, Request) throw on a failure or a missed deadline, which fails the test
// instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "base/ascii.h"

namespace velmora::testing {

struct HttpReply {
  int status = 0;  // 0: no answer, see `error`
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  std::string error;   // why there is no answer: "timeout", the socket's error, "bad reply"
  double seconds = 0;  // time from sending (or connecting) to the end of the answer

  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : fields) {
      if (EqualsIgnoringAsciiCase(field, name)) values.push_back(value);
    }
    return values;
  }
  // The first value of the field, or "<absent>".
  std::string Get(std::string_view name) const {
    auto values = All(name);
    return values.empty() ? "<absent>" : values.front();
  }
};

class HttpConnection {
 public:
  using Clock = std::chrono::steady_clock;
  using Fields = std::vector<std::pair<std::string, std::string>>;
  static constexpr Clock::duration kDefaultTimeout = std::chrono::seconds(30);

  // Connects at once; throws when that fails (for tests).
  explicit HttpConnection(std::uint16_t port, const char* host = "127.0.0.1",
                          Clock::duration timeout = kDefaultTimeout)
      : owned_io_(std::make_unique<boost::asio::io_context>()),
        io_(*owned_io_),
        endpoint_(boost::asio::ip::make_address(host), port),
        timeout_(timeout),
        socket_(io_) {
    std::string error;
    if (!Connect(&error)) throw std::runtime_error(error);
  }

  // Owns its event loop; connects at the first Exchange().
  HttpConnection(boost::asio::ip::tcp::endpoint endpoint, Clock::duration timeout)
      : owned_io_(std::make_unique<boost::asio::io_context>()),
        io_(*owned_io_),
        endpoint_(endpoint),
        timeout_(timeout),
        socket_(io_) {}

  // Connects at the first Exchange(). Connections that share `io` must be used from one thread,
  // one at a time (thousands of idle connections then need no event loop each).
  HttpConnection(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint endpoint,
                 Clock::duration timeout = kDefaultTimeout)
      : io_(io), endpoint_(endpoint), timeout_(timeout), socket_(io_) {}

  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool is_open() const { return open_; }

  bool Connect(std::string* error) {
    Close();
    const auto ec = Run([&](auto done) { socket_.async_connect(endpoint_, done); });
    if (ec) {
      *error = "connect: " + Describe(ec);
      Close();
      return false;
    }
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    open_ = true;
    return true;
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    buffer_.clear();
    open_ = false;
  }

  // Sends one request (connecting first when needed) and reads its answer; never throws. A
  // failed or late step closes the connection; the next exchange connects again.
  HttpReply Exchange(std::string_view method, std::string_view target, std::string_view body = {},
                     const Fields& fields = {}) {
    HttpReply reply;
    const Clock::time_point start = Clock::now();
    if (open_ || Connect(&reply.error)) {
      if (const auto ec = Write(RequestText(method, target, fields, body))) {
        reply.error = Describe(ec);
        Close();
      } else {
        reply = Read(method == "HEAD");
      }
    }
    reply.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return reply;
  }

  // The raw calls for tests: they throw on any failure.
  void SendRaw(std::string_view bytes) {
    if (const auto ec = Write(bytes)) throw std::runtime_error("send: " + Describe(ec));
  }

  // Reads one reply; an interim 100 reply is returned like any other. The answer to a HEAD request
  // carries no body whatever its Content-Length says.
  HttpReply ReadReply(bool head = false) {
    HttpReply reply = Read(head);
    if (reply.status == 0) throw std::runtime_error("no reply: " + reply.error);
    return reply;
  }

  HttpReply Request(std::string_view method, std::string_view target, const Fields& fields = {},
                    std::string_view body = {}) {
    SendRaw(RequestText(method, target, fields, body));
    return ReadReply(method == "HEAD");
  }

  // True when the server has closed the connection (reads end of stream) within the deadline.
  bool ClosedByPeer() {
    if (!buffer_.empty()) return false;
    char byte;
    std::size_t got = 0;
    const auto ec =
        Run([&](auto done) { socket_.async_read_some(boost::asio::buffer(&byte, 1), done); }, &got);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  static std::string RequestText(std::string_view method, std::string_view target,
                                 const Fields& fields, std::string_view body) {
    std::string request =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : fields) request += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
  }

  static std::string Describe(const boost::system::error_code& ec) {
    return ec == boost::asio::error::timed_out ? "timeout" : ec.message();
  }

  // Starts one asynchronous step with a completion handler and runs it to its end or its
  // deadline; a step past its deadline is cancelled by closing the socket.
  template <typename Start>
  boost::system::error_code Run(Start start, std::size_t* transferred = nullptr) {
    boost::system::error_code result;
    bool done = false;
    start([&](const boost::system::error_code& ec, auto... size) {
      result = ec;
      done = true;
      if (transferred) ((*transferred = size), ...);
    });
    io_.restart();
    io_.run_for(timeout_);
    if (!done) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      open_ = false;
      io_.restart();
      io_.run();
      result = boost::asio::error::timed_out;
    }
    return result;
  }

  boost::system::error_code Write(std::string_view bytes) {
    return Run(
        [&](auto done) { boost::asio::async_write(socket_, boost::asio::buffer(bytes), done); });
  }

  HttpReply Read(bool head) {
    HttpReply reply;
    auto fail = [&](std::string error) {
      reply = HttpReply();
      reply.error = std::move(error);
      Close();
      return reply;
    };
    auto dynamic = boost::asio::dynamic_buffer(buffer_);
    std::size_t head_size = 0;
    if (const auto ec = Run(
            [&](auto done) { boost::asio::async_read_until(socket_, dynamic, "\r\n\r\n", done); },
            &head_size)) {
      return fail(Describe(ec));
    }
    const std::string text = buffer_.substr(0, head_size);
    buffer_.erase(0, head_size);
    if (text.size() < 16 || !text.starts_with("HTTP/1.")) return fail("bad reply");
    reply.status = std::atoi(text.substr(9, 3).c_str());
    std::size_t content_length = 0;
    bool close = false;
    for (std::size_t line_start = text.find("\r\n") + 2; line_start < text.size() - 2;) {
      const std::size_t line_end = text.find("\r\n", line_start);
      const std::string line = text.substr(line_start, line_end - line_start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) return fail("bad reply");
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      const std::string name = line.substr(0, colon);
      if (EqualsIgnoringAsciiCase(name, "Content-Length")) content_length = std::stoul(value);
      if (EqualsIgnoringAsciiCase(name, "Connection") && EqualsIgnoringAsciiCase(value, "close"))
        close = true;
      reply.fields.emplace_back(name, std::move(value));
      line_start = line_end + 2;
    }
    if (head || reply.status == 100) content_length = 0;
    if (buffer_.size() < content_length) {
      const auto ec = Run([&](auto done) {
        boost::asio::async_read(
            socket_, dynamic, boost::asio::transfer_exactly(content_length - buffer_.size()), done);
      });
      if (ec) return fail(Describe(ec));
    }
    reply.body = buffer_.substr(0, content_length);
    buffer_.erase(0, content_length);
    // The tests still read what follows a closing answer (the end of the stream).
    if (close) open_ = false;
    return reply;
  }

  std::unique_ptr<boost::asio::io_context> owned_io_;
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::endpoint endpoint_;
  Clock::duration timeout_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffer_;  // bytes read beyond the last reply
  bool open_ = false;
};

}  // namespace velmora::testing
