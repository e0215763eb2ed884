// The destination of the process-wide log: one call hands over one complete log line.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace velmora {

class LogWriter {
 public:
  virtual ~LogWriter() = default;
  // Stores `line` (always one whole line). Returns the bytes stored or why it failed.
  virtual Result<std::size_t> Write(std::string_view line) = 0;
};

}  // namespace velmora
