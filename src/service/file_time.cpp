#include "service/file_time.h"

namespace velmora {

ZonedTime LaterOfCreationAndModification(const FileAttributes& attributes) {
  if (attributes.has_creation_time && attributes.creation_time > attributes.modification_time) {
    return attributes.creation_time;
  }
  return attributes.modification_time;
}

Result<ZonedTime> getFileCreationOrModTime(const std::string& filePath, FileSystem& fileSystem) {
  auto attributes = fileSystem.ReadAttributes(filePath);
  if (!attributes) return std::unexpected(attributes.error());
  return LaterOfCreationAndModification(*attributes);
}

}  // namespace velmora
