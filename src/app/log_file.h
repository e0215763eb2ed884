// The service's log file: logs/velmora.log in the working folder, set aside at 100 MiB; the three
// newest backups are kept, none older than a week.
#pragma once

#include <chrono>

#include "base/rotating_writer.h"

namespace velmora {

inline RotatingWriter::Options LogFileOptions() {
  RotatingWriter::Options options;
  options.folder = "logs";
  options.file_name = "velmora.log";
  options.size_limit = 100 * 1024 * 1024;
  options.max_backups = 3;
  options.max_age = std::chrono::hours(7 * 24);
  return options;
}

}  // namespace velmora
