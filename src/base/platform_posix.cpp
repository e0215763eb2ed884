#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/platform.h"

namespace velmora::platform {

std::string LastErrorMessage(const std::string& operation, const std::string& path) {
  const int error = errno;
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* reason = strerror_r(error, buffer, sizeof buffer);
  return operation + " " + path + ": " + reason;
}

Result<DirCreation> MakeDirectory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return DirCreation::kCreated;
  if (errno == EEXIST) return DirCreation::kAlreadyExists;
  return Fail(LastErrorMessage("mkdir", path));
}

Status RenameReplace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return Fail(LastErrorMessage("rename", from + " " + to));
}

std::int32_t LocalUtcOffset(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

std::int64_t LocalMidnight(std::int64_t year, int month, int day) {
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace velmora::platform
