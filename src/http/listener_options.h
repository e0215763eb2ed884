// Socket options of the listening socket, which differ by platform.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/keep_alive_probes.h"

namespace velmora::http {

// Called after the acceptor is opened and before it binds. On Linux it sets address reuse (a
// restarted service binds at once despite old connections in TIME_WAIT, and Linux still refuses a
// second listener); on Windows it sets exclusive address use instead (address reuse there would
// let another process take the port).
void ConfigureListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Turns the probes on for `socket`.
void EnableKeepAlive(boost::asio::ip::tcp::socket& socket, const KeepAliveProbes& probes,
                     boost::system::error_code& ec);

}  // namespace velmora::http
