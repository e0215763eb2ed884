// A way for tests to put another zone in place of the Windows zone (platform_windows.cpp only).
// The Windows zone is the machine's: a process cannot change it for itself, and Wine fixes it from
// the host's TZ when a process starts. The service never installs an override, so while it runs
// local time always comes from the Windows time-zone functions.
#pragma once

#include <windows.h>

#include <cstdint>

namespace velmora::platform {

// The offset of a zone from UTC, in seconds, at an instant given in seconds since 1970.
using LocalOffsetFunction = std::int32_t (*)(std::int64_t unix_seconds);

// From now on LocalUtcOffset answers with `offset`, and LocalMidnight follows it; null returns to
// the Windows zone. Returns the override it replaces, so that scopes can nest.
LocalOffsetFunction OverrideLocalZone(LocalOffsetFunction offset);

// Reads the zone's settings as GetDynamicTimeZoneInformation does (which is the reader by default).
using ZoneInformationReader = DWORD(WINAPI*)(DYNAMIC_TIME_ZONE_INFORMATION* zone);

// From now on the Windows zone's settings come from `reader` (the registry's rules of each year
// still apply), and what was cached from the previous reader is forgotten; null returns to
// GetDynamicTimeZoneInformation. Returns the reader it replaces.
ZoneInformationReader OverrideZoneInformationReader(ZoneInformationReader reader);

}  // namespace velmora::platform
