#include <winsock2.h>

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
