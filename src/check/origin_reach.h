// Whether pages of a front end's origin can call the service at all, before any CORS question: a
// page loaded over https may call plain http only on the machine it runs on (mixed content), so a
// hosted https front end works on the workstation itself and from nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::check {

// True for the names browsers treat as the machine itself: localhost (and names under
// .localhost), the loopback block 127.0.0.0/8, and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

// Why pages from `origin` can never reach the service at `host` (plain http), or nothing when they
// may: an https origin calling another machine.
std::optional<std::string> MixedContentObstacle(std::string_view origin, std::string_view host);

}  // namespace velmora::check
