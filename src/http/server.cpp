#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "base/log.h"
#include "http/listener_options.h"

namespace velmora::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Request header block limit. Beast's 8 KB default refuses long cookies and query strings that
// browsers send in practice.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// The most the announced length of a body may reserve before its bytes arrive. A client that
// announces gigabytes and sends nothing must not make the server commit that much memory.
constexpr std::uint64_t kBodyReserveLimit = 16 << 20;

// A request body read into one string. There is no size limit. The announced length sizes the first
// allocation up to kBodyReserveLimit; a client that has sent that much gets the rest of its
// announced length reserved at once, so a large upload is held in about its own size instead of
// being copied from one doubled buffer into the next.
struct RequestBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      announced_ = length.value_or(0);
      Reserve(std::min(announced_, kBodyReserveLimit));
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t size = body_.size();
      const std::size_t extra = asio::buffer_size(buffers);
      if (size + extra > body_.capacity() && size + extra <= announced_) Reserve(announced_);
      try {
        body_.resize(size + extra);
      } catch (const std::exception&) {
        ec = beast::http::error::buffer_overflow;
        return 0;
      }
      return asio::buffer_copy(asio::buffer(body_.data() + size, body_.size() - size), buffers);
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    void Reserve(std::uint64_t bytes) {
      try {
        body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, body_.max_size())));
      } catch (const std::exception&) {
        // Grow as the bytes arrive instead.
      }
    }

    value_type& body_;
    std::uint64_t announced_ = 0;
  };
};

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool IsTemporaryAcceptError(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::connection_aborted || ec == errc::connection_reset ||
         ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
         ec == errc::resource_unavailable_try_again || ec == errc::interrupted ||
         ec == errc::operation_would_block || ec == errc::protocol_error;
}

bool IsExpectContinue(std::string_view value) {
  constexpr std::string_view kContinue = "100-continue";
  return value.size() == kContinue.size() && FieldNameEquals(value, kContinue);
}

}  // namespace

class Server::Impl {
 public:
  Impl(Handler handler, int threads) : handler_(std::move(handler)), threads_(threads) {}

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  Handler handler_;
  int threads_;
  std::uint16_t port_ = 0;
  std::mutex failure_mutex_;
  std::optional<Error> failure_;

  void Accept();
  void Fail(Error error) {
    {
      std::lock_guard lock(failure_mutex_);
      if (!failure_) failure_ = std::move(error);
    }
    io_.stop();
  }

 private:
  asio::steady_timer retry_timer_{io_};
  std::chrono::milliseconds retry_delay_{0};
};

namespace {

// One connection. Owned by the completion handlers of its pending operation (there is always
// exactly one): when a step ends without starting another, the session and its socket go away.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Handler& handler) : socket_(std::move(socket)), handler_(handler) {}

  void Start() { ReadHeader(); }

 private:
  using Parser = beast::http::request_parser<RequestBody>;

  void ReadHeader() {
    head_request_ = false;
    parser_.emplace();
    parser_->body_limit(boost::none);
    parser_->header_limit(kHeaderLimit);
    beast::http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) {
      if (ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category() &&
          ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message) {
        // A malformed request: say so and close, as the request cannot be framed.
        Response response;
        WriteTextError(response, ec == beast::http::error::header_limit
                                     ? "431 Request Header Fields Too Large"
                                     : "400 Bad Request",
                       ec == beast::http::error::header_limit ? 431 : 400);
        Send(std::move(response), /*keep_alive=*/false);
      }
      return;
    }
    const auto& header = parser_->get();
    head_request_ = header.method() == beast::http::verb::head;
    const auto expect = header.find(beast::http::field::expect);
    if (expect != header.end() && IsExpectContinue(expect->value())) {
      // Clients that ask first (curl for large bodies, .NET always) wait for this before sending.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (!ec) self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) {
      Handle();
      return;
    }
    beast::http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) {
            self->OnBodyError(ec);
          } else {
            self->Handle();
          }
        });
  }

  void OnBodyError(beast::error_code ec) {
    Logf("Body read error: %v", ec.message());
    Response response;
    WriteTextError(response, ec.message(), 500);
    Send(std::move(response), /*keep_alive=*/false);
  }

  void Handle() {
    auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    const std::string_view target = message.target();
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    request.fields.reserve(8);
    for (const auto& field : message) {
      request.fields.push_back(Field{std::string(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());
    const bool keep_alive = message.keep_alive();
    http10_ = message.version() == 10;

    Response response;
    try {
      handler_(response, request);
    } catch (const std::exception& fault) {
      Logf("Fault while serving %v %v: %v", request.method, request.path, fault.what());
      return;  // drops the connection
    } catch (...) {
      Logf("Fault while serving %v %v: %v", request.method, request.path, "unknown exception");
      return;
    }
    Send(std::move(response), keep_alive);
  }

  void Send(Response response, bool keep_alive) {
    response_ = std::move(response);
    const std::string_view body = response_.Body();
    head_.clear();
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(response_.status);
    head_ += ' ';
    head_ += ReasonPhrase(response_.status);
    head_ += "\r\n";
    for (const Field& field : response_.fields) {
      if (FieldNameEquals(field.name, "Content-Length")) continue;
      head_ += field.name;
      head_ += ": ";
      head_ += field.value;
      head_ += "\r\n";
    }
    head_ += "Content-Length: ";
    head_ += std::to_string(body.size());
    // An HTTP/1.0 client keeps the connection only when told so.
    head_ += !keep_alive ? "\r\nConnection: close\r\n\r\n"
             : http10_   ? "\r\nConnection: keep-alive\r\n\r\n"
                         : "\r\n\r\n";
    // A response to HEAD announces the length of its body but never carries it: the client reads
    // no body, so any bytes sent would be taken for the start of the next response.
    const std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head_), asio::buffer(body.data(), head_request_ ? 0 : body.size())};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                        self->response_ = Response();
                        if (ec) return;
                        if (keep_alive) {
                          self->ReadHeader();
                        } else {
                          beast::error_code ignored;
                          self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                        }
                      });
  }

  tcp::socket socket_;
  const Handler& handler_;  // owned by the server, which outlives every session
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string head_;
  bool head_request_ = false;  // the request being answered is a HEAD request
  Response response_;
  bool http10_ = false;
};

}  // namespace

void Server::Impl::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        Fail(Error{"accept: " + ec.message()});
        return;
      }
      retry_delay_ = retry_delay_.count() == 0 ? std::chrono::milliseconds(5)
                                               : std::min(retry_delay_ * 2, std::chrono::milliseconds(1000));
      Logf("Accept error: %v; retrying in %v", ec.message(),
           std::to_string(retry_delay_.count()) + "ms");
      retry_timer_.expires_after(retry_delay_);
      retry_timer_.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    retry_delay_ = std::chrono::milliseconds(0);
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(socket), handler_)->Start();
    Accept();
  });
}

Result<std::unique_ptr<Server>> Server::Listen(std::uint16_t port, Handler handler, int threads) {
  auto impl = std::make_unique<Impl>(std::move(handler), std::max(1, threads));
  beast::error_code ec;
  tcp::endpoint endpoint(tcp::v6(), port);
  impl->acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    impl->acceptor_.set_option(asio::ip::v6_only(false), ec);
  }
  if (ec) {
    // No IPv6 on this machine: serve IPv4 alone.
    beast::error_code ignored;
    impl->acceptor_.close(ignored);
    endpoint = tcp::endpoint(tcp::v4(), port);
    ec = {};
    impl->acceptor_.open(endpoint.protocol(), ec);
  }
  auto fail = [&](const char* operation) {
    return Fail(std::string("listen tcp :") + std::to_string(port) + ": " + operation + ": " +
                ec.message());
  };
  if (ec) return fail("socket");
  ConfigureListener(impl->acceptor_, ec);
  if (ec) return fail("setsockopt");
  impl->acceptor_.bind(endpoint, ec);
  if (ec) return fail("bind");
  impl->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  impl->port_ = impl->acceptor_.local_endpoint(ec).port();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->port_; }

Error Server::Serve() {
  impl_->Accept();
  std::vector<std::thread> threads;
  for (int i = 1; i < impl_->threads_; ++i) threads.emplace_back([this] { impl_->io_.run(); });
  impl_->io_.run();
  for (auto& thread : threads) thread.join();
  std::lock_guard lock(impl_->failure_mutex_);
  return impl_->failure_.value_or(Error{"server stopped"});
}

void Server::Stop() { impl_->Fail(Error{"server stopped"}); }

void Server::Shutdown(std::chrono::milliseconds) { Stop(); }

int DefaultServerThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::max(8u, cores * 2));
}

}  // namespace velmora::http
