// Errors are values: an operation that can fail returns Result<T> (or Status), whose error carries
// the message that a log line or a 500 body shows.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

struct Error {
  std::string message;
  bool not_found = false;  // set by file-system calls when the entry does not exist
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, bool not_found = false) {
  return std::unexpected<Error>(Error{std::move(message), not_found});
}

}  // namespace velmora
