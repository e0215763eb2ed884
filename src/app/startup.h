// Start-up of the working folders.
#pragma once

#include <string>

namespace velmora {

// Creates `dirName` (bits 0777). An existing entry of that name, folder or file, is accepted
// silently; any other failure writes the fatal line "Can not create directory <dirName>: ..." and
// ends the process with status 1.
void createDirectory(const std::string& dirName);

// logs, records and archive, in this order.
void createDirectories();

// The same folders for the Windows service, which must report its failure to the Service Control
// Manager instead of ending the process: a failure writes the same line (not fatal) and returns
// false; later folders are not attempted.
bool createDirectoriesOrLog();

}  // namespace velmora
