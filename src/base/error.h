// Errors are values: an operation that can fail returns Result<T> (or Status), whose error carries
// the message that a log line or a 500 body shows.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace velmora
