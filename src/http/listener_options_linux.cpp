#include <netinet/in.h>
#include <netinet/tcp.h>

#include "http/listener_options.h"

namespace velmora::http {

void ConfigureListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

void EnableKeepAlive(boost::asio::ip::tcp::socket& socket, const KeepAliveProbes& probes,
                     boost::system::error_code& ec) {
  using boost::asio::detail::socket_option::integer;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ec);
  if (!ec) socket.set_option(integer<IPPROTO_TCP, TCP_KEEPIDLE>(probes.idle.count()), ec);
  if (!ec) socket.set_option(integer<IPPROTO_TCP, TCP_KEEPINTVL>(probes.interval.count()), ec);
  if (!ec) socket.set_option(integer<IPPROTO_TCP, TCP_KEEPCNT>(probes.count), ec);
}

}  // namespace velmora::http
