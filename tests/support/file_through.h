// Writing and reading a whole file through a FileSystem under test, failing the test on an error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/file_system.h"

namespace velmora::testing {

inline void WriteFileThrough(FileSystem& file_system, const std::string& path,
                             std::string_view content) {
  auto file = file_system.OpenFile(path, FileSystem::OpenMode::kCreateOrTruncate, 0666);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  ASSERT_TRUE((*file)->Write(content).has_value());
  ASSERT_TRUE((*file)->Close().has_value());
}

inline std::string ReadFileThrough(FileSystem& file_system, const std::string& path) {
  std::string content;
  auto status = file_system.ReadWholeFile(path, content);
  EXPECT_TRUE(status.has_value()) << status.error().message;
  return content;
}

}  // namespace velmora::testing
