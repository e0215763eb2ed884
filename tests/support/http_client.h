// A small blocking HTTP/1.1 client for tests: raw requests over one connection, replies framed by
// Content-Length (what the service always sends).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace velmora::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : fields) {
      if (SameName(field, name)) values.push_back(value);
    }
    return values;
  }
  // The first value of the field, or "<absent>".
  std::string Get(std::string_view name) const {
    auto values = All(name);
    return values.empty() ? "<absent>" : values.front();
  }

  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, const char* host = "127.0.0.1") : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address(host), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  void SendRaw(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // Reads one reply; an interim 100 reply is returned like any other.
  HttpReply ReadReply() {
    boost::asio::read_until(socket_, buffer_, "\r\n\r\n");
    std::string head(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_end(buffer_.data()));
    head.resize(head.find("\r\n\r\n") + 4);
    buffer_.consume(head.size());
    HttpReply reply;
    reply.status = std::stoi(head.substr(9, 3));
    std::size_t line_start = head.find("\r\n") + 2;
    std::size_t content_length = 0;
    while (line_start < head.size() - 2) {
      const std::size_t line_end = head.find("\r\n", line_start);
      const std::string line = head.substr(line_start, line_end - line_start);
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.fields.emplace_back(line.substr(0, colon), value);
      if (HttpReply::SameName(line.substr(0, colon), "Content-Length")) content_length = std::stoul(value);
      line_start = line_end + 2;
    }
    if (buffer_.size() < content_length) {
      boost::asio::read(socket_, buffer_, boost::asio::transfer_exactly(content_length - buffer_.size()));
    }
    reply.body.assign(boost::asio::buffers_begin(buffer_.data()),
                      boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(content_length));
    buffer_.consume(content_length);
    return reply;
  }

  HttpReply Request(std::string_view method, std::string_view target,
                    const std::vector<std::pair<std::string, std::string>>& fields = {},
                    std::string_view body = {}) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : fields) request += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    SendRaw(request);
    return ReadReply();
  }

  // True when the server has closed the connection (reads end of stream).
  bool ClosedByPeer() {
    boost::system::error_code ec;
    char byte;
    socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
};

}  // namespace velmora::testing
