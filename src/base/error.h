// Errors are values: an operation that can fail returns Result<T> (or Status), whose error carries
// a kind, for callers that decide what to do, and the message that a log line or a 500 body shows.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

// What went wrong, set where the error arises. Callers decide by the kind, never by the message
// text, whose wording belongs to the platform or the parser that wrote it.
enum class ErrorKind {
  kOther,        // anything not told apart below
  kNotFound,     // the named entry (or a folder on its way) does not exist; a name not cached
  kInvalidName,  // a name the service or the file system refuses to use
  kBusy,         // transient: another reader or writer holds the file; trying again may succeed
  kIo,           // any other failure of the operating system or the storage
  kParse,        // a document, number or time text that does not read
  // The system refuses the operation for what it is, not for a fault of the storage: Windows
  // answering a folder flush with access denied, invalid function or not supported.
  kNotSupported,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

// std::expected that warns when a caller drops it: a failure that nobody looks at must be a
// visible choice, written `(void)call();` with a comment saying why it may be ignored.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

}  // namespace velmora
