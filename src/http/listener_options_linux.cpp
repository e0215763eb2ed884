#include "http/listener_options.h"

namespace velmora::http {

void ConfigureListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace velmora::http
