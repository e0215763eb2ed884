#include "base/system_log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmora::platform {

void ReportToSystemLog(SystemEvent, std::string_view message) noexcept {
  try {
    std::string entry = "velmora: ";
    entry += message;
    if (entry.back() != '\n') entry += '\n';
    // One write per entry, so that entries from two threads do not interleave.
    std::string_view rest = entry;
    while (!rest.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  } catch (...) {
    // No memory for the entry: there is nowhere left to report it.
  }
}

}  // namespace velmora::platform
