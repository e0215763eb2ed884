// The HTTP/1.1 connection server: accepts any number of connections on a small pool of threads and
// serves each with its own read -> handle -> write loop (keep-alive, requests answered in order).
// Knows no routes: the head of every request goes to the one dispatcher it was given, whose Route
// (route.h) says whether the body is read and whether the handler runs on the serving threads or,
// when it may block, on a pool of its own, so that the serving threads always answer at once.
// A connection has no read, write or idle time-out, unlike most servers: a device on a slow link
// is served however long its upload takes, and a peer that vanished is found by the keep-alive
// probes instead (keep_alive_probes.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "http/keep_alive_probes.h"
#include "http/message.h"
#include "http/route.h"

namespace velmora::http {

// Threads for handlers that block: enough for every upload and signal lookup that a clinic's
// devices and browsers run at once to wait on the disk side by side, and a bound so that a flood
// of slow requests queues instead of exhausting the process.
constexpr int kDefaultBlockingThreads = 64;

class ConnectionServer {
 public:
  // Listens on `port` (0 picks a free one) on every local address: an IPv6 socket that also
  // accepts IPv4 where the platform has IPv6, IPv4 otherwise. Fails with the listening error.
  // `threads` serve the sockets; blocking handlers get up to `blocking_threads` of their own
  // besides, and wait in order beyond that. Every accepted connection gets keep-alive `probes`, so
  // that one whose peer has vanished is ended.
  static Result<std::unique_ptr<ConnectionServer>> Listen(
      std::uint16_t port, Dispatcher dispatch, int threads, KeepAliveProbes probes = {},
      int blocking_threads = kDefaultBlockingThreads);
  ~ConnectionServer();

  std::uint16_t port() const;
  // Serves until accepting fails for a reason that is not temporary (returned) or Stop() is
  // called (returns an error saying so). Blocks the calling thread, which serves too.
  Error Serve();
  // Ends Serve() from another thread; open connections are dropped. For tests.
  void Stop();
  // An orderly stop, callable from any thread, which it does not block: stops accepting, closes
  // idle connections, answers the requests still waiting for a blocking thread 503 at once, lets
  // the requests being handled finish and be answered (with "Connection: close") for up to
  // `grace`, and then ends Serve(). A request counts as being handled until its handler responds
  // (a shared listing may respond after its handler returned). A handler still running after
  // `grace` goes unanswered; the server's destructor waits for it.
  void Shutdown(std::chrono::milliseconds grace);
  // Connections open now, each with its session and any body it is receiving.
  std::size_t OpenConnections() const;
  // Requests whose blocking handler waits for a thread now. For tests.
  std::size_t WaitingForABlockingThread() const;

  class Impl;

 private:
  explicit ConnectionServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Serving threads for the service: one per core, as they never block.
int DefaultServerThreads();

}  // namespace velmora::http
