// A stored file read whole into memory, for decoding. Each thread keeps its read buffer for its
// next file, so that a listing of many files does not fault in fresh pages for every one.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/file_system.h"

namespace velmora {

// The content of one file, in the calling thread's buffer. Hold one at a time per thread, and let
// it go on the thread that read it.
class FileContent {
 public:
  static Result<FileContent> Read(const std::string& path, FileSystem& fileSystem);

  FileContent(FileContent&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
  FileContent& operator=(FileContent&&) = delete;
  // Keeps the buffer for the thread's next file, unless an unusual file grew it past a limit.
  ~FileContent();

  std::string_view bytes() const { return *buffer_; }

 private:
  explicit FileContent(std::string* buffer) : buffer_(buffer) {}

  std::string* buffer_;  // the thread's buffer; null once moved from
};

}  // namespace velmora
