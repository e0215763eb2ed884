#include "app/startup.h"

#include "base/log.h"
#include "base/platform.h"

namespace velmora {

void createDirectory(const std::string& dirName) {
  auto created = platform::MakeDirectory(dirName, 0777);
  if (!created) Fatalf("Can not create directory " + dirName + ": %v", created.error());
}

void createDirectories() {
  createDirectory("logs");
  createDirectory("records");
  createDirectory("archive");
}

}  // namespace velmora
