// A way for tests to put another zone in place of the Windows zone (platform_windows.cpp only).
// The Windows zone is the machine's: a process cannot change it for itself, and Wine fixes it from
// the host's TZ when a process starts. The service never installs an override, so while it runs
// local time always comes from the Windows time-zone functions.
#pragma once

#include <cstdint>

namespace velmora::platform {

// The offset of a zone from UTC, in seconds, at an instant given in seconds since 1970.
using LocalOffsetFunction = std::int32_t (*)(std::int64_t unix_seconds);

// From now on LocalUtcOffset answers with `offset`, and LocalMidnight follows it; null returns to
// the Windows zone. Returns the override it replaces, so that scopes can nest.
LocalOffsetFunction OverrideLocalZone(LocalOffsetFunction offset);

}  // namespace velmora::platform
