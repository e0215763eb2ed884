// A record file, made a FIFO, that a listing's parse opens and then reads until the test writes
// the document: the listing stays in the middle of its parse for as long as the test wants (Linux).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace velmora::testing {

class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0666) != 0) ADD_FAILURE() << "mkfifo " << path;
  }
  ~HeldFile() { Release(""); }

  // Waits until a reader has opened the file, that is until a listing parses it.
  bool WaitForReader() {
    for (int i = 0; i < 2000 && fd_ < 0; ++i) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails without a reader
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd_ >= 0;
  }

  // Gives the reader `document` and the end of the file.
  void Release(const std::string& document) {
    if (fd_ < 0) return;
    EXPECT_EQ(::write(fd_, document.data(), document.size()),
              static_cast<ssize_t>(document.size()));
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace velmora::testing
