#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "base/blocking_pool.h"
#include "base/idle_memory_return.h"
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

// The most body of a request that no handler takes (a refusal, 404, 405) that is still read and
// dropped to keep its connection for the next request. A longer body, or one of unknown length, is
// not read: the answer closes the connection.
constexpr std::uint64_t kDroppedBodyLimit = 256 * 1024;
// After such an answer the client may still be sending: up to this much more is read and dropped
// before the socket closes, since closing with unread input resets the connection, which can
// destroy the answer before the client has read it.
constexpr std::size_t kLingerLimit = 256 * 1024;
constexpr std::size_t kLingerPiece = 16 * 1024;
constexpr std::chrono::seconds kBlockingIdleTimeout{30};
// A connection's read buffer grows to the longest request head it has read (up to the header
// limit). One larger than this is given back once it is empty, so that an idle keep-alive
// connection holds little; one this small is kept for the next request.
constexpr std::size_t kKeptReadBuffer = 16 * 1024;
// How long the service waits without a request ending before it gives the memory its requests
// freed back to the system: longer than the pauses within a burst of work.
constexpr std::chrono::seconds kQuietBeforeReturningMemory{1};

// Parses one request straight into our Request. Beast's own message parser keeps each field in
// fields that hold at most 64 KiB and throws past that; this one keeps fields of any length that
// fits in the header limit, so a long field is served instead of ending the process.
//
// The body is dropped as it arrives unless KeepBody() was called after the head: then it is
// gathered in Request::body. Its buffer grows with what has arrived, to at most twice that, and
// never past the announced length: what a client announces commits no memory it has not sent (on
// Windows a reservation is committed memory, and a few clients announcing gigabytes could exhaust
// the machine's commit limit), while a body of announced length ends in a buffer of its own size
// (see GrowthFor).
class RequestParser : public beast::http::basic_parser<true> {
 public:
  RequestParser() {
    body_limit(boost::none);
    header_limit(kHeaderLimit);
  }

  Request& request() { return request_; }
  int version() const { return version_; }  // 10 for HTTP/1.0, 11 for HTTP/1.1
  void KeepBody() { keep_body_ = true; }

 private:
  void on_request_impl(beast::http::verb, beast::string_view method_text,
                       beast::string_view target_text, int version,
                       beast::error_code& ec) override {
    ec = {};
    const std::string_view method = method_text;
    const std::string_view target = target_text;
    version_ = version;
    request_.method.assign(method);
    const std::size_t question = target.find('?');
    request_.path.assign(target.substr(0, question));
    if (question != std::string_view::npos) request_.query.assign(target.substr(question + 1));
  }

  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = beast::http::error::bad_version;  // a request parser never sees a status line
  }

  void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    ec = {};
    request_.fields.push_back(Field{std::string(name), std::string(value)});
  }

  void on_header_impl(beast::error_code& ec) override { ec = {}; }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code& ec) override {
    ec = {};
    if (!keep_body_) return;
    announced_ = length.value_or(0);
  }

  std::size_t on_body_impl(beast::string_view piece_text, beast::error_code& ec) override {
    ec = {};
    const std::string_view piece = piece_text;
    if (!keep_body_) return piece.size();
    std::string& body = request_.body;
    const std::uint64_t needed = body.size() + piece.size();
    if (needed > body.capacity() && needed <= announced_) Reserve(GrowthFor(needed));
    try {
      body.append(piece);
    } catch (const std::exception&) {
      ec = beast::http::error::buffer_overflow;
      return 0;
    }
    return piece.size();
  }

  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
    ec = {};
  }

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece,
                                 beast::error_code& ec) override {
    return on_body_impl(piece, ec);
  }

  void on_finish_impl(beast::error_code& ec) override { ec = {}; }

  // The announced length halved as often as it stays at or above `needed`: at most twice what has
  // arrived, and the sizes lead up to the announced length by doubling, so the last growth copies
  // half the body into a buffer of its final size and the body is never held twice.
  std::uint64_t GrowthFor(std::uint64_t needed) const {
    std::uint64_t size = announced_;
    while (size / 2 + size % 2 >= needed) size = size / 2 + size % 2;
    return size;
  }

  void Reserve(std::uint64_t bytes) {
    try {
      request_.body.reserve(
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes, request_.body.max_size())));
    } catch (const std::exception&) {
      // Grow as the bytes arrive instead.
    }
  }

  Request request_;
  int version_ = 11;
  bool keep_body_ = false;
  std::uint64_t announced_ = 0;
};

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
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

class Session;

}  // namespace

class Server::Impl {
 public:
  Impl(Dispatcher dispatch, int threads, KeepAliveProbes probes, int blocking_threads)
      : dispatch_(std::move(dispatch)),
        threads_(threads),
        probes_(probes),
        blocking_(blocking_threads, kBlockingIdleTimeout) {}

  // Declared first, so destroyed last: a session notes it as it ends. Every request that ends
  // (and every connection) is noted, so that an idle service holds only what it still uses.
  IdleMemoryReturn memory_return_{kQuietBeforeReturningMemory};

  // Declared before the I/O objects: sessions still queued when io_ goes away deregister here.
  std::mutex sessions_mutex_;
  std::unordered_set<Session*> sessions_;
  std::atomic<bool> shutting_down_{false};
  bool serving_ = false;  // guarded by sessions_mutex_: Serve() runs the threads

  const Dispatcher dispatch_;
  const int threads_;
  const KeepAliveProbes probes_;
  std::mutex failure_mutex_;
  std::optional<Error> failure_;

  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> control_{io_.get_executor()};
  tcp::acceptor acceptor_{control_};
  asio::steady_timer retry_timer_{control_};
  asio::steady_timer grace_timer_{control_};
  std::chrono::milliseconds retry_delay_{0};
  std::uint16_t port_ = 0;
  // Declared last, so destroyed first: its tasks finish while the sessions and io_ they post to
  // still exist.
  BlockingPool blocking_;

  void Accept();
  void Fail(Error error) {
    {
      std::lock_guard lock(failure_mutex_);
      if (!failure_) failure_ = std::move(error);
    }
    io_.stop();
  }
  void RunThread();
  void BeginShutdown(std::chrono::milliseconds grace);
  void Register(Session* session);
  void Deregister(Session* session);
};

namespace {

// One connection. Owned by the completion handlers of its pending operation (there is always
// exactly one, or one task on the blocking pool, or the answer a deferred handler holds): when a
// step ends without starting another, the session and its socket go away. Every step runs on the
// session's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server) : socket_(std::move(socket)), server_(server) {
    server_.Register(this);
  }
  ~Session() {
    server_.Deregister(this);
    server_.memory_return_.Note();
  }

  void Start() { ReadHeader(); }

  // Closes the connection if it waits for a request that has not begun; a request under way is
  // answered first (with "Connection: close", as the server is shutting down).
  void CloseIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) {
        beast::error_code ignored;
        self->socket_.close(ignored);
      }
    });
  }

 private:
  void ReadHeader() {
    head_request_ = false;
    parser_.emplace();  // frees the last request and its body
    idle_ = buffer_.size() == 0;
    if (idle_ && buffer_.capacity() > kKeptReadBuffer) buffer_ = beast::flat_buffer();
    server_.memory_return_.Note();
    if (idle_ && server_.shutting_down_) return;  // closes the connection
    beast::http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    idle_ = false;
    if (ec) {
      if (ec.category() ==
              beast::http::make_error_code(beast::http::error::end_of_stream).category() &&
          ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message) {
        // A malformed request: say so and close, as the request cannot be framed.
        Response response;
        WriteTextError(response,
                       ec == beast::http::error::header_limit
                           ? "431 Request Header Fields Too Large"
                           : "400 Bad Request",
                       ec == beast::http::error::header_limit ? 431 : 400);
        Send(std::move(response), /*keep_alive=*/false);
      }
      return;
    }
    const Request& head = parser_->request();
    head_request_ = head.method == "HEAD";
    keep_alive_ = parser_->keep_alive();
    http10_ = parser_->version() == 10;
    response_ = Response();
    route_ = server_.dispatch_(head, response_);
    if (route_.Handled() && route_.reads_body) parser_->KeepBody();

    const std::string* expect = head.Find("Expect");
    const bool expects_continue = expect != nullptr && IsExpectContinue(*expect);
    if (!route_.Handled() && !parser_->is_done()) {
      // Nobody wants that body. A client waiting for "100 Continue" is not told to send it (and
      // may send it or not: the connection cannot go on), and a long one is not received at all.
      const boost::optional<std::uint64_t> remaining = parser_->content_length_remaining();
      if (expects_continue || !remaining || *remaining > kDroppedBodyLimit) {
        body_left_unread_ = true;
        Send(std::move(response_), /*keep_alive=*/false);
        return;
      }
    } else if (!parser_->is_done() && expects_continue) {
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

  // Reads the body to its end: into the request for a route that reads it, dropped piece by
  // piece for every other one, so that a large body to any other route holds no memory. Only a
  // short body of a request that no handler takes gets here.
  void ReadBody() {
    if (parser_->is_done()) {
      Handle();
      return;
    }
    beast::http::async_read(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                self->OnBodyError(ec);
                              } else {
                                self->Handle();
                              }
                            });
  }

  void OnBodyError(beast::error_code ec) {
    if (!route_.reads_body) return;  // nobody waits for that body: just close
    Logf("Body read error: %v", ec.message());
    WriteTextError(response_, ec.message(), 500);
    Send(std::move(response_), /*keep_alive=*/false);
  }

  void Handle() {
    if (!route_.Handled()) {
      Send(std::move(response_), keep_alive_);
      return;
    }
    if (!route_.blocking) {
      if (route_.deferred) {
        RunDeferred();
      } else if (RunHandler()) {
        Send(std::move(response_), keep_alive_);
      }
      return;
    }
    // The answer comes back to this session's strand; the guard keeps the server's threads
    // running until it has.
    const bool posted = server_.blocking_.Post(
        [self = shared_from_this(), work = asio::make_work_guard(server_.io_)]() mutable {
          if (self->route_.deferred) {
            self->RunDeferred();  // its answer holds a guard of its own
            work.reset();
            return;
          }
          const bool answered = self->RunHandler();
          auto executor = self->socket_.get_executor();
          asio::post(executor, [self = std::move(self), answered] {
            if (answered) self->Send(std::move(self->response_), self->keep_alive_);
          });
          work.reset();
        },
        // A stop began before a thread took the task: answered at once, so that the stop does not
        // wait for the queue, and the client knows it was not served.
        [self = shared_from_this()] {
          auto executor = self->socket_.get_executor();
          asio::post(executor, [self = std::move(self)] {
            Response refused;
            WriteTextError(refused, "Service is stopping", 503);
            self->Send(std::move(refused), /*keep_alive=*/false);
          });
        });
    // Without a thread for it the request cannot run: it goes unanswered and, with the dropped
    // task, the last owner of this session goes, closing the connection.
    if (!posted) Logf("No thread for %v %v", parser_->request().method, parser_->request().path);
  }

  // Runs the route's handler on the request. A fault is logged and the request goes unanswered:
  // its connection is closed.
  bool RunHandler() {
    const Request& request = parser_->request();
    return RunLoggingFault(request.method, request.path,
                           [&] { route_.handler(response_, request); });
  }

  // Runs the route's deferred handler, which answers when it calls `answer`, maybe later and from
  // another thread: the answer is posted to this session's strand, and until then the guard keeps
  // the server's threads running. The session is idle meanwhile: nothing else touches the request
  // or the response. A fault is logged; unless the handler answered before it, the request goes
  // unanswered and its connection closes once the handler has let go of `answer`.
  void RunDeferred() {
    // Once the handler has answered, Send may already be resetting route_ and the next request
    // replacing this one: the handler and the request's names are copied first.
    const DeferredHandler handler = route_.deferred;
    const std::string method = parser_->request().method;
    const std::string path = parser_->request().path;
    auto answer = [self = shared_from_this(), work = asio::make_work_guard(server_.io_)] {
      asio::post(self->socket_.get_executor(),
                 [self] { self->Send(std::move(self->response_), self->keep_alive_); });
    };
    (void)RunLoggingFault(method, path,
                          [&] { handler(response_, parser_->request(), std::move(answer)); });
  }

  // Runs `step` of serving `method` `path`; a fault it throws is logged and reported as false.
  template <typename Step>
  static bool RunLoggingFault(const std::string& method, const std::string& path, Step step) {
    try {
      step();
      return true;
    } catch (const std::exception& fault) {
      Logf("Fault while serving %v %v: %v", method, path, fault.what());
    } catch (...) {
      Logf("Fault while serving %v %v: %v", method, path, "unknown exception");
    }
    return false;
  }

  void Send(Response response, bool keep_alive) {
    if (server_.shutting_down_) keep_alive = false;
    response_ = std::move(response);
    route_ = Route();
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
                          if (self->body_left_unread_) self->Linger(kLingerLimit);
                        }
                      });
  }

  // Reads and drops what the client still sends after an answer that left its body unread, until
  // it closes or `budget` bytes have come; then the session ends, closing the socket. Counts as
  // idle, so that a stop closes it at once.
  void Linger(std::size_t budget) {
    idle_ = true;
    if (server_.shutting_down_) return;
    buffer_.clear();
    socket_.async_read_some(
        buffer_.prepare(std::min(budget, kLingerPiece)),
        [self = shared_from_this(), budget](beast::error_code ec, std::size_t received) {
          if (ec || received >= budget) return;
          self->Linger(budget - received);
        });
  }

  tcp::socket socket_;
  Server::Impl& server_;  // outlives every session
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Route route_;        // what the dispatcher chose for the request under way
  Response response_;  // the answer being built, then being written
  std::string head_;
  bool idle_ = false;          // waiting for a request that has not begun
  bool head_request_ = false;  // the request being answered is a HEAD request
  bool keep_alive_ = false;
  bool http10_ = false;
  bool body_left_unread_ = false;  // the answer closes the connection instead of reading the body
};

}  // namespace

void Server::Impl::Register(Session* session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.insert(session);
}

void Server::Impl::Deregister(Session* session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(session);
  // The last connection of an orderly stop is done: nothing waits for the grace period any more.
  if (sessions_.empty() && shutting_down_ && serving_) {
    asio::post(control_, [this] { grace_timer_.cancel(); });
  }
}

void Server::Impl::Accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || shutting_down_) return;
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        Fail(Error{"accept: " + ec.message()});
        return;
      }
      retry_delay_ = retry_delay_.count() == 0
                         ? std::chrono::milliseconds(5)
                         : std::min(retry_delay_ * 2, std::chrono::milliseconds(1000));
      Logf("Accept error: %v; retrying in %v", ec.message(),
           std::to_string(retry_delay_.count()) + "ms");
      retry_timer_.expires_after(retry_delay_);
      retry_timer_.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && !shutting_down_) Accept();
      });
      return;
    }
    retry_delay_ = std::chrono::milliseconds(0);
    try {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Without probes (a system that refuses them) the connection is still served.
      EnableKeepAlive(socket, probes_, ignored);
      std::make_shared<Session>(std::move(socket), *this)->Start();
    } catch (const std::exception& fault) {
      // That connection is dropped; accepting goes on.
      Logf("Fault in the HTTP server: %v", fault.what());
    }
    Accept();
  });
}

void Server::Impl::BeginShutdown(std::chrono::milliseconds grace) {
  if (shutting_down_.exchange(true)) return;
  beast::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(sessions_mutex_);
    for (Session* session : sessions_) {
      // A session whose last owner is letting go right now is skipped: it is closing anyway.
      if (auto owned = session->weak_from_this().lock()) open.push_back(std::move(owned));
    }
  }
  for (const auto& session : open) session->CloseIfIdle();
  open.clear();
  blocking_.DropQueued();
  grace_timer_.expires_after(grace);
  grace_timer_.async_wait([this](beast::error_code ec) {
    if (!ec) io_.stop();  // the grace period is over: drop what is still open
  });
  std::lock_guard lock(sessions_mutex_);
  if (sessions_.empty()) grace_timer_.cancel();
}

// One serving thread. A fault that escapes a completion handler ends that handler, and with it
// the connection it served; the thread logs it and goes back to serving.
void Server::Impl::RunThread() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& fault) {
      Logf("Fault in the HTTP server: %v", fault.what());
    } catch (...) {
      Logf("Fault in the HTTP server: %v", "unknown exception");
    }
  }
}

Result<std::unique_ptr<Server>> Server::Listen(std::uint16_t port, Dispatcher dispatch, int threads,
                                               KeepAliveProbes probes, int blocking_threads) {
  auto impl =
      std::make_unique<Impl>(std::move(dispatch), std::max(1, threads), probes, blocking_threads);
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

std::uint16_t Server::port() const {
  return impl_->port_;
}

Error Server::Serve() {
  {
    std::lock_guard lock(impl_->sessions_mutex_);
    impl_->serving_ = true;
  }
  asio::post(impl_->control_, [this] { impl_->Accept(); });
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(impl_->threads_));
    for (int i = 1; i < impl_->threads_; ++i) threads.emplace_back([this] { impl_->RunThread(); });
  } catch (const std::exception& fault) {
    // Out of threads or memory: the calling thread and those already started serve on.
    Logf("Serving on %v of %v threads: %v", std::to_string(threads.size() + 1),
         std::to_string(impl_->threads_), fault.what());
  }
  impl_->RunThread();
  for (auto& thread : threads) thread.join();
  {
    std::lock_guard lock(impl_->sessions_mutex_);
    impl_->serving_ = false;
  }
  std::lock_guard lock(impl_->failure_mutex_);
  return impl_->failure_.value_or(Error{"server stopped"});
}

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(impl_->sessions_mutex_);
  return impl_->sessions_.size();
}

void Server::Stop() {
  impl_->Fail(Error{"server stopped"});
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  asio::post(impl_->control_, [impl = impl_.get(), grace] { impl->BeginShutdown(grace); });
}

int DefaultServerThreads() {
  // The serving threads never block (blocking handlers run on their own pool): one per core.
  return static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
}

}  // namespace velmora::http
