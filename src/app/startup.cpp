#include "app/startup.h"

#include <string>

#include "base/log.h"
#include "base/platform.h"

namespace velmora {
namespace {

constexpr const char* kWorkingFolders[] = {"logs", "records", "archive"};

// The format text of the line that reports a folder that cannot be made.
std::string cannotCreateFormat(const std::string& dirName) {
  return "Can not create directory " + dirName + ": %v";
}

}  // namespace

bool createDirectoriesOrLog() {
  for (const char* folder : kWorkingFolders) {
    auto created = platform::MakeDirectory(folder, 0777);
    if (!created) {
      Logf(cannotCreateFormat(folder), created.error());
      return false;
    }
  }
  return true;
}

}  // namespace velmora
