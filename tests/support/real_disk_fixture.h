// A test's own folder on the real disk, with files written and read through the operating
// system's file system under test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/real_file_system.h"
#include "support/file_through.h"
#include "support/temp_dir.h"

namespace velmora::testing {

class RealDiskFixture : public ::testing::Test {
 protected:
  // UTF-8 path of `name` inside the test's folder.
  std::string Path(const std::string& name) const {
    const std::u8string root = dir_.path().u8string();
    return std::string(root.begin(), root.end()) + "/" + name;
  }

  void WriteFile(const std::string& name, std::string_view content) {
    WriteFileThrough(disk_, Path(name), content);
  }
  std::string Read(const std::string& name) { return ReadFileThrough(disk_, Path(name)); }

  FileSystem& disk_ = RealFileSystem();
  TempDir dir_;
};

}  // namespace velmora::testing
