// A test's own folder, with files written and read through the platform layer under test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/platform.h"
#include "support/temp_dir.h"

namespace velmora::testing {

class PlatformFixture : public ::testing::Test {
 protected:
  // UTF-8 path of `name` inside the test's folder.
  std::string Path(const std::string& name) const {
    const std::u8string root = dir_.path().u8string();
    return std::string(root.begin(), root.end()) + "/" + name;
  }

  void WriteFile(const std::string& name, std::string_view content) {
    auto file = platform::WritableFile::Open(Path(name),
                                             platform::WritableFile::Mode::kCreateOrTruncate, 0666);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(file->Write(content).has_value());
    ASSERT_TRUE(file->Close().has_value());
  }

  std::string Read(const std::string& name) {
    std::string content;
    auto status = platform::ReadWholeFile(Path(name), content);
    EXPECT_TRUE(status.has_value()) << status.error().message;
    return content;
  }

  TempDir dir_;
};

}  // namespace velmora::testing
