// Windows only: the epoch and the unit of FILETIME, for the file times of file_system_windows.cpp
// and the zone arithmetic of platform_windows.cpp.
#pragma once

#include <cstdint>

namespace velmora::platform {

// FILETIME counts 100 ns intervals since 1601-01-01T00:00:00Z; this many of them lie before 1970.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace velmora::platform
