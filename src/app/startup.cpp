#include "app/startup.h"

#include <string>

#include "base/log.h"

namespace velmora {
namespace {

constexpr const char* kWorkingFolders[] = {"logs", "records", "archive"};

// The format text of the line that reports a folder that cannot be made.
std::string cannotCreateFormat(const std::string& dirName) {
  return "Can not create directory " + dirName + ": %v";
}

}  // namespace

bool createDirectoriesOrLog(DurableFolders& folders) {
  for (const char* folder : kWorkingFolders) {
    if (Status made = folders.MakeFolder(folder, ".", 0777); !made) {
      Alertf(platform::SystemEvent::kDataFolderFailed, cannotCreateFormat(folder), made.error());
      return false;
    }
  }
  return true;
}

}  // namespace velmora
