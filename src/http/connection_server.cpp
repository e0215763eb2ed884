#include "http/connection_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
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
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "base/blocking_pool.h"
#include "base/idle_memory_return.h"
#include "base/log.h"
#include "base/mutex.h"
#include "http/listener_options.h"
#include "http/request_parser.h"
#include "http/route.h"

namespace velmora::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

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

// The listener, the serving threads, the blocking pool and the registry of open sessions.
// ConnectionServer forwards its calls here; sessions reach it through the second group of calls.
class ConnectionServer::Impl {
 public:
  Impl(Dispatcher dispatch, int threads, KeepAliveProbes probes, int blocking_threads)
      : dispatch_(std::move(dispatch)),
        threads_(threads),
        probes_(probes),
        blocking_(blocking_threads, kBlockingIdleTimeout) {}

  // What ConnectionServer does.
  Status Listen(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  Error Serve();
  void Stop() { StopServing(Error{"server stopped"}); }
  void Shutdown(std::chrono::milliseconds grace) {
    asio::post(control_, [this, grace] { BeginShutdown(grace); });
  }
  std::size_t OpenConnections() const {
    MutexLock lock(sessions_mutex_);
    return sessions_.size();
  }
  std::size_t WaitingForABlockingThread() const { return blocking_.queued(); }

  // What sessions use.
  Route Dispatch(const Request& head, Response& response) const {
    return dispatch_(head, response);
  }
  bool ShuttingDown() const { return shutting_down_; }
  // Keeps the serving threads running while an answer is still to come back to a session.
  asio::executor_work_guard<asio::io_context::executor_type> KeepServing() {
    return asio::make_work_guard(io_);
  }
  // Runs `task` on the blocking pool; `dropped` in its place when a stop removes it unstarted.
  // False, having dropped the task, when the system gives no thread for it.
  bool RunBlocking(std::function<void()> task, std::function<void()> dropped) {
    return blocking_.Post(std::move(task), std::move(dropped));
  }
  void Register(Session* session);
  void Deregister(Session* session);
  // A request or a connection ended: once none has for a while, the memory they freed goes back.
  void NoteWorkEnded() { memory_return_.Note(); }

 private:
  void Accept();
  // Ends Serve() with `error`, unless it is ending already with an earlier one.
  void StopServing(Error error) {
    {
      MutexLock lock(failure_mutex_);
      if (!failure_) failure_ = std::move(error);
    }
    io_.stop();
  }
  void RunThread();
  void BeginShutdown(std::chrono::milliseconds grace);

  // Declared first, so destroyed last: a session notes it as it ends. Every request that ends
  // (and every connection) is noted, so that an idle service holds only what it still uses.
  IdleMemoryReturn memory_return_{kQuietBeforeReturningMemory};

  // Declared before the I/O objects: sessions still queued when io_ goes away deregister here.
  // Held for moments; only posts to the control strand are made under it. The two locks of the
  // server are never held together.
  mutable Mutex sessions_mutex_;
  std::unordered_set<Session*> sessions_ GUARDED_BY(sessions_mutex_);
  std::atomic<bool> shutting_down_{false};
  bool serving_ GUARDED_BY(sessions_mutex_) = false;  // Serve() runs the threads

  const Dispatcher dispatch_;
  const int threads_;
  const KeepAliveProbes probes_;
  Mutex failure_mutex_;
  std::optional<Error> failure_ GUARDED_BY(failure_mutex_);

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
};

namespace {

// One connection, served by a read -> handle -> write loop; every step runs on the session's
// strand.
//
// Lifetime: the session is owned by shared pointers held by whatever continues it: the completion
// handler of its one pending socket operation, or, while its request is with a handler, the task
// on the blocking pool and the request's Respond. When a step ends without starting another (the
// peer closed, an answer ended the connection, a handler let go of its Respond uncalled), the last
// owner goes, and with it the socket. ConnectionServer::Impl outlives every session: its blocking
// pool finishes its tasks, and its io_context destroys the handlers still queued, before the rest
// of Impl goes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ConnectionServer::Impl& server)
      : socket_(std::move(socket)), server_(server) {
    server_.Register(this);
  }
  ~Session() {
    server_.Deregister(this);
    server_.NoteWorkEnded();
  }

  void Start() { ReadHeader(); }

  // Closes the connection if it waits for a request that has not begun; a request under way is
  // answered first (with "Connection: close", as the server is shutting down).
  void CloseIfIdle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::kAwaitingRequest || self->phase_ == Phase::kLingering) {
        beast::error_code ignored;
        self->socket_.close(ignored);
      }
    });
  }

 private:
  // Where the connection is. A stop closes it at once only while no request is under way.
  enum class Phase {
    kAwaitingRequest,  // reading a head of which nothing had arrived when the read began
    kReadingRequest,   // reading a request that has begun: its head, then its body
    kHandling,         // the request is with its handler (inline, queued on the pool, or later)
    kWriting,          // the answer is being written
    kLingering,        // after an answer that left the body unread: reading and dropping input
  };
  // What the connection does once the answer being written has gone out.
  enum class AfterAnswer {
    kNextRequest,  // keep-alive: read the next request
    kClose,
    kLingerThenClose,  // the request's body was left unread: see kLingerLimit
  };

  void ReadHeader() {
    head_request_ = false;
    parser_.emplace();  // frees the last request and its body
    phase_ = buffer_.size() == 0 ? Phase::kAwaitingRequest : Phase::kReadingRequest;
    if (phase_ == Phase::kAwaitingRequest && buffer_.capacity() > kKeptReadBuffer) {
      buffer_ = beast::flat_buffer();
    }
    server_.NoteWorkEnded();
    if (phase_ == Phase::kAwaitingRequest && server_.ShuttingDown()) return;  // closes
    beast::http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    phase_ = Phase::kReadingRequest;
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
        Send(std::move(response), AfterAnswer::kClose);
      }
      return;
    }
    const Request& head = parser_->request();
    head_request_ = head.method == "HEAD";
    http10_ = parser_->version() == 10;
    after_answer_ = parser_->keep_alive() ? AfterAnswer::kNextRequest : AfterAnswer::kClose;
    response_ = Response();
    route_ = server_.Dispatch(head, response_);
    if (route_.Handled() && route_.reads_body) parser_->KeepBody();

    const std::string* expect = head.Find("Expect");
    const bool expects_continue = expect != nullptr && IsExpectContinue(*expect);
    if (!route_.Handled() && !parser_->is_done()) {
      // Nobody wants that body. A client waiting for "100 Continue" is not told to send it (and
      // may send it or not: the connection cannot go on), and a long one is not received at all.
      const boost::optional<std::uint64_t> remaining = parser_->content_length_remaining();
      if (expects_continue || !remaining || *remaining > kDroppedBodyLimit) {
        Send(std::move(response_), AfterAnswer::kLingerThenClose);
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
    Send(std::move(response_), AfterAnswer::kClose);
  }

  // Hands the whole request to its route's handler, on this thread or on the blocking pool. The
  // answer comes back to this strand through the Respond, which keeps the session and the
  // serving threads alive until it is called or let go; meanwhile nothing here touches the
  // request, which the handler owns, or the response.
  void Handle() {
    phase_ = Phase::kHandling;
    if (!route_.Handled()) {
      Send(std::move(response_), after_answer_);
      return;
    }
    auto deliver = [self = shared_from_this(), work = server_.KeepServing()](Response answer) {
      // At once when answered on this strand; posted to it from any other thread.
      asio::dispatch(self->socket_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->Send(std::move(answer), self->after_answer_);
      });
    };
    // Taken out of the members: an answer given at once is sent at once, and sending resets them.
    Handler handler = std::move(route_.handler);
    Request request = std::move(parser_->request());
    std::vector<Field> fields_first = std::move(response_.fields);
    if (!route_.blocking) {
      RunHandler(handler, std::move(request), std::move(fields_first), std::move(deliver));
      return;
    }
    // Copied for the log line below: the request goes with the task.
    const std::string method = request.method;
    const std::string path = request.path;
    const bool posted = server_.RunBlocking(
        [handler = std::move(handler), request = std::move(request),
         fields_first = std::move(fields_first), deliver = std::move(deliver)]() mutable {
          RunHandler(handler, std::move(request), std::move(fields_first), std::move(deliver));
        },
        // A stop began before a thread took the task: answered at once, so that the stop does not
        // wait for the queue, and the client knows it was not served.
        [self = shared_from_this()] {
          auto executor = self->socket_.get_executor();
          asio::post(executor, [self = std::move(self)] {
            Response refused;
            WriteTextError(refused, "Service is stopping", 503);
            self->Send(std::move(refused), AfterAnswer::kClose);
          });
        });
    // Without a thread for it the request cannot run: it goes unanswered and, with the dropped
    // task, the last owner of this session goes, closing the connection.
    if (!posted) Logf("No thread for %v %v", method, path);
  }

  void Send(Response response, AfterAnswer after) {
    if (server_.ShuttingDown() && after == AfterAnswer::kNextRequest) after = AfterAnswer::kClose;
    phase_ = Phase::kWriting;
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
    head_ += after != AfterAnswer::kNextRequest ? "\r\nConnection: close\r\n\r\n"
             : http10_                          ? "\r\nConnection: keep-alive\r\n\r\n"
                                                : "\r\n\r\n";
    // A response to HEAD announces the length of its body but never carries it: the client reads
    // no body, so any bytes sent would be taken for the start of the next response.
    const std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head_), asio::buffer(body.data(), head_request_ ? 0 : body.size())};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), after](beast::error_code ec, std::size_t) {
                        self->response_ = Response();
                        if (ec) return;
                        if (after == AfterAnswer::kNextRequest) {
                          self->ReadHeader();
                          return;
                        }
                        beast::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                        if (after == AfterAnswer::kLingerThenClose) self->Linger(kLingerLimit);
                      });
  }

  // Reads and drops what the client still sends after an answer that left its body unread, until
  // it closes or `budget` bytes have come; then the session ends, closing the socket. A stop
  // closes it at once.
  void Linger(std::size_t budget) {
    phase_ = Phase::kLingering;
    if (server_.ShuttingDown()) return;
    buffer_.clear();
    socket_.async_read_some(
        buffer_.prepare(std::min(budget, kLingerPiece)),
        [self = shared_from_this(), budget](beast::error_code ec, std::size_t received) {
          if (ec || received >= budget) return;
          self->Linger(budget - received);
        });
  }

  tcp::socket socket_;
  ConnectionServer::Impl& server_;  // outlives every session
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;  // the request under way, until it goes to its handler
  Phase phase_ = Phase::kAwaitingRequest;
  Route route_;        // what the dispatcher chose for the request under way
  Response response_;  // the fields the dispatcher set for every answer, then the answer written
  std::string head_;   // the status line and fields being written
  // Read from the head of the request under way, for its answer.
  bool head_request_ = false;  // a HEAD request: its answer carries no body bytes
  bool http10_ = false;        // an HTTP/1.0 request: keep-alive is said, not assumed
  AfterAnswer after_answer_ = AfterAnswer::kClose;  // unless a stop or an unread body overrides it
};

}  // namespace

void ConnectionServer::Impl::Register(Session* session) {
  MutexLock lock(sessions_mutex_);
  sessions_.insert(session);
}

void ConnectionServer::Impl::Deregister(Session* session) {
  MutexLock lock(sessions_mutex_);
  sessions_.erase(session);
  // The last connection of an orderly stop is done: nothing waits for the grace period any more.
  if (sessions_.empty() && shutting_down_ && serving_) {
    asio::post(control_, [this] { grace_timer_.cancel(); });
  }
}

void ConnectionServer::Impl::Accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || shutting_down_) return;
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        StopServing(Error{"accept: " + ec.message()});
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

void ConnectionServer::Impl::BeginShutdown(std::chrono::milliseconds grace) {
  if (shutting_down_.exchange(true)) return;
  beast::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  std::vector<std::shared_ptr<Session>> open;
  {
    MutexLock lock(sessions_mutex_);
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
  MutexLock lock(sessions_mutex_);
  if (sessions_.empty()) grace_timer_.cancel();
}

// One serving thread. A fault that escapes a completion handler ends that handler, and with it
// the connection it served; the thread logs it and goes back to serving.
void ConnectionServer::Impl::RunThread() {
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

Status ConnectionServer::Impl::Listen(std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint endpoint(tcp::v6(), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor_.set_option(asio::ip::v6_only(false), ec);
  }
  if (ec) {
    // No IPv6 on this machine: serve IPv4 alone.
    beast::error_code ignored;
    acceptor_.close(ignored);
    endpoint = tcp::endpoint(tcp::v4(), port);
    ec = {};
    acceptor_.open(endpoint.protocol(), ec);
  }
  auto fail = [&](const char* operation) {
    return Fail(std::string("listen tcp :") + std::to_string(port) + ": " + operation + ": " +
                ec.message());
  };
  if (ec) return fail("socket");
  ConfigureListener(acceptor_, ec);
  if (ec) return fail("setsockopt");
  acceptor_.bind(endpoint, ec);
  if (ec) return fail("bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  port_ = acceptor_.local_endpoint(ec).port();
  return {};
}

Error ConnectionServer::Impl::Serve() {
  {
    MutexLock lock(sessions_mutex_);
    serving_ = true;
  }
  asio::post(control_, [this] { Accept(); });
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(threads_));
    for (int i = 1; i < threads_; ++i) threads.emplace_back([this] { RunThread(); });
  } catch (const std::exception& fault) {
    // Out of threads or memory: the calling thread and those already started serve on.
    Logf("Serving on %v of %v threads: %v", std::to_string(threads.size() + 1),
         std::to_string(threads_), fault.what());
  }
  RunThread();
  for (auto& thread : threads) thread.join();
  {
    MutexLock lock(sessions_mutex_);
    serving_ = false;
  }
  MutexLock lock(failure_mutex_);
  return failure_.value_or(Error{"server stopped"});
}

Result<std::unique_ptr<ConnectionServer>> ConnectionServer::Listen(std::uint16_t port,
                                                                   Dispatcher dispatch, int threads,
                                                                   KeepAliveProbes probes,
                                                                   int blocking_threads) {
  auto impl =
      std::make_unique<Impl>(std::move(dispatch), std::max(1, threads), probes, blocking_threads);
  if (Status listening = impl->Listen(port); !listening) {
    return std::unexpected(std::move(listening.error()));
  }
  return std::unique_ptr<ConnectionServer>(new ConnectionServer(std::move(impl)));
}

ConnectionServer::ConnectionServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConnectionServer::~ConnectionServer() = default;

std::uint16_t ConnectionServer::port() const {
  return impl_->port();
}

Error ConnectionServer::Serve() {
  return impl_->Serve();
}

std::size_t ConnectionServer::OpenConnections() const {
  return impl_->OpenConnections();
}

std::size_t ConnectionServer::WaitingForABlockingThread() const {
  return impl_->WaitingForABlockingThread();
}

void ConnectionServer::Stop() {
  impl_->Stop();
}

void ConnectionServer::Shutdown(std::chrono::milliseconds grace) {
  impl_->Shutdown(grace);
}

int DefaultServerThreads() {
  // The serving threads never block (blocking handlers run on their own pool): one per core.
  return static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
}

}  // namespace velmora::http
