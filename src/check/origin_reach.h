// Whether pages of a front end's origin can call the service at all, before any CORS question. A
// page of the hosted front end (https, a public site) meets the browsers' Local Network Access gate
// before its first call to this machine or another one of the network; from another machine it also
// meets mixed content, which Edge and Chrome lift on conditions and Firefox does not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "check/installation_verdicts.h"

namespace velmora::check {

// True for the names browsers treat as the machine itself: localhost (and names under
// .localhost), the loopback block 127.0.0.0/8, and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

// True for an IPv4 or IPv6 address and for a name under .local: the targets that Chromium, once the
// page may reach the local network, exempts from mixed content without being told.
bool IsAddressOrLocalName(std::string_view host);

// The host of "scheme://host[:port]" (an IPv6 host without its brackets), lower case.
std::string OriginHost(std::string_view origin);

// True for an https origin on another machine than this one: a public page to the browsers, such
// as the hosted front end's, whose calls to a local service they gate.
bool IsHostedOrigin(std::string_view origin);

// The origin of `url` as a browser names it in its Origin field: "scheme://host[:port]" in lower
// case, without a path and without the scheme's default port (80 for http, 443 for https).
std::string SerializedOrigin(std::string_view url);

// True for the front end's own origins (base/front_end_origins.h), the only ones whose pages the
// service answers; `origin` as SerializedOrigin gives it.
bool IsFrontEndOrigin(std::string_view origin);

// What the browsers do with pages from `origin` (as SerializedOrigin gives it) calling the service
// at `host`, which no service can change: a FAIL for an origin that is not the front end's, a WARN
// with the conditions for a hosted origin of the front end (on this machine, and on another one of
// the network for each browser family), nothing where no browser stands in the way (a development
// origin over http).
std::optional<Verdict> OriginReachVerdict(std::string_view origin, std::string_view host);

}  // namespace velmora::check
