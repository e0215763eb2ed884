// The HTTP/1.1 server: accepts any number of connections on a small pool of threads and serves
// each with its own read -> handle -> write loop (keep-alive, requests answered in order).
// Knows no routes: every request goes to the one handler it was given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "http/message.h"

namespace velmora::http {

class Server {
 public:
  // Listens on `port` (0 picks a free one) on every local address: an IPv6 socket that also
  // accepts IPv4 where the platform has IPv6, IPv4 otherwise. Fails with the listening error.
  static Result<std::unique_ptr<Server>> Listen(std::uint16_t port, Handler handler, int threads);
  ~Server();

  std::uint16_t port() const;
  // Serves until accepting fails for a reason that is not temporary (returned) or Stop() is
  // called (returns an error saying so). Blocks the calling thread, which serves too.
  Error Serve();
  // Ends Serve() from another thread; open connections are dropped. For tests.
  void Stop();
  // An orderly stop, callable from any thread: stops accepting, lets the requests being handled
  // finish and be answered for up to `grace`, closes idle connections, and then ends Serve().
  void Shutdown(std::chrono::milliseconds grace);

  class Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Threads for the service: enough that a request blocked on the record cache's lock or on the
// disk does not hold up the rest.
int DefaultServerThreads();

}  // namespace velmora::http
