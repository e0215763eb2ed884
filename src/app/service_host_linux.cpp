#include "app/service_host.h"

namespace velmora {

// There is no service manager protocol to answer on Linux: a unit file starts the program
// like a user would.
bool RunAsServiceIfStartedByManager(const std::string&, const ServiceCallbacks&) {
  return false;
}

Status EnterServiceDataFolder(const std::string& name) {
  return Fail("a service data folder for " + name + " exists only on Windows");
}

}  // namespace velmora
