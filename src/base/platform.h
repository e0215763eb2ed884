// The few operating-system calls that differ between Windows and POSIX. Paths are UTF-8 and
// relative to the working folder or absolute; implementations live in platform_posix.cpp and
// platform_windows.cpp and nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora::platform {

enum class DirCreation { kCreated, kAlreadyExists };

// Creates one folder level with permission bits `mode` (ignored on Windows). An existing entry of
// that name, folder or not, is reported as kAlreadyExists.
Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode);

// Renames within one volume, replacing an existing target file.
Status RenameReplace(const std::string& from, const std::string& to);

// Offset of the local zone from UTC, in seconds, at the given instant.
std::int32_t LocalUtcOffset(std::int64_t unix_seconds);

// The instant of 00:00:00 local time on the given local date (if the zone skips that hour, the
// first existing moment of the day).
std::int64_t LocalMidnight(std::int64_t year, int month, int day);

// "<operation> <path>: <system reason>" for the last error of the calling thread.
std::string LastErrorMessage(const std::string& operation, const std::string& path);

}  // namespace velmora::platform
