// Start-up of the working folders.
#pragma once

#include "base/durable_folders.h"

namespace velmora {

// Creates logs, records and archive (bits 0777), in this order, in the working folder, and makes
// each name durable through `folders`, the record service's own (the working folder is synced
// after each, even when it existed: an earlier run may have been cut off before its sync). An
// existing entry of that name, folder or file, is accepted silently. A failure writes the line
// "Can not create directory <name>: ..." (to the log and the system log) and returns false; later
// folders are not attempted, and the caller ends the run with status 1 (reported to the Windows
// Service Control Manager when it started the service).
bool createDirectoriesOrLog(DurableFolders& folders);

}  // namespace velmora
