#include "service/file_content.h"

namespace velmora {
namespace {

// A buffer grown beyond this by an unusual file is given back rather than held for the thread's
// life.
constexpr std::size_t kKeptReadBuffer = 64 * 1024 * 1024;

std::string& ThreadBuffer() {
  thread_local std::string buffer;
  return buffer;
}

void TrimThreadBuffer(std::string& buffer) {
  if (buffer.capacity() > kKeptReadBuffer) std::string().swap(buffer);
}

}  // namespace

Result<FileContent> FileContent::Read(const std::string& path, FileSystem& fileSystem) {
  std::string& buffer = ThreadBuffer();
  if (auto read = fileSystem.ReadWholeFile(path, buffer); !read) {
    TrimThreadBuffer(buffer);
    return std::unexpected(read.error());
  }
  return FileContent(&buffer);
}

FileContent::~FileContent() {
  if (buffer_ != nullptr) TrimThreadBuffer(*buffer_);
}

}  // namespace velmora
