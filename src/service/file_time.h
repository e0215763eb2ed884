// The file time of an entry of records/: the later of its creation and last-modification times,
// in the local zone. It tells today's files from earlier ones and whether a cached record is
// current.
#pragma once

#include <string>

#include "base/error.h"
#include "base/file_system.h"
#include "base/time.h"

namespace velmora {

// Follows symbolic links; serves folders too. Logs nothing.
Result<ZonedTime> getFileCreationOrModTime(const std::string& filePath, FileSystem& fileSystem);

// The rule itself: the creation time when there is one and it is strictly later, else the
// modification time. A file copied in keeps its old modification time but counts from its arrival.
ZonedTime LaterOfCreationAndModification(const FileAttributes& attributes);

}  // namespace velmora
