// How often an idle connection's peer is asked whether it is still there.
#pragma once

#include <chrono>

namespace velmora::http {

// TCP keep-alive probes on an accepted connection. No request is ever timed out, so a live but slow
// client is served however long it takes; a peer that has vanished (it lost power or its network
// in the middle of an upload, a laptop closed with a connection open) answers no probe, and the
// system then ends the connection, which frees its session and its partial body.
struct KeepAliveProbes {
  // Silence before the first probe. A minute costs one small packet a minute per idle connection
  // and is far shorter than the months over which abandoned connections would pile up.
  std::chrono::seconds idle{60};
  // Between unanswered probes, and how many go unanswered before the connection is ended: a live
  // peer behind a network that drops out for a minute or so (a Wi-Fi hand-over, a switch
  // restarting) keeps its connection, and a vanished one is noticed about two minutes after it
  // went silent. Windows sends ten probes and lets no program change that: there it is about three.
  std::chrono::seconds interval{10};
  int count = 6;
};

}  // namespace velmora::http
