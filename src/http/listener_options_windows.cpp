#include <winsock2.h>

#include <mstcpip.h>  // needs winsock2.h before it

#include "http/listener_options.h"

namespace velmora::http {

void ConfigureListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  // Asio turns SO_REUSEADDR on by default in its acceptor constructor; this acceptor is opened
  // without it, and exclusive use keeps a second instance from binding the same port.
  using exclusive_address_use =
      boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
}

}  // namespace velmora::http

namespace velmora::http {

void EnableKeepAlive(boost::asio::ip::tcp::socket& socket, const KeepAliveProbes& probes,
                     boost::system::error_code& ec) {
  // The probe count is fixed by the system (ten); idle time and interval are in milliseconds.
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = static_cast<ULONG>(probes.idle.count() * 1000);
  settings.keepaliveinterval = static_cast<ULONG>(probes.interval.count() * 1000);
  DWORD returned = 0;
  if (WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
               &returned, nullptr, nullptr) != 0) {
    ec = boost::system::error_code(WSAGetLastError(), boost::asio::error::get_system_category());
  } else {
    ec = {};
  }
}

}  // namespace velmora::http
