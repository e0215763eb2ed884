// Reads what installation_facts.h describes from the system the check runs on. Only Windows has an
// installation to read: elsewhere there is nothing, and the check prints no installation lines.
// Files and folders (the service's program, the data folder, the day's examinations) are reached
// through `file_system`; the rights on a folder, a drive's free space and a program's signature are
// questions only Windows answers, asked directly.
#pragma once

#include <optional>

#include "base/file_system.h"
#include "check/installation_facts.h"

namespace velmora::check {

std::optional<InstallationFacts> QueryInstallation(FileSystem& file_system);

}  // namespace velmora::check
