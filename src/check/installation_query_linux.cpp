#include "check/installation_query.h"

namespace velmora::check {

// The service on Linux is started by hand or by a unit file of the administrator's: no installer
// set anything up that the check could prove.
std::optional<InstallationFacts> QueryInstallation(FileSystem& /*file_system*/) {
  return std::nullopt;
}

}  // namespace velmora::check
