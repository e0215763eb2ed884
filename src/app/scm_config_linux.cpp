#include "app/scm_config.h"

namespace velmora {

Status ConfigureInstalledService(const std::string& name) {
  return Fail("There is no service configuration to set for " + name + " on this system");
}

}  // namespace velmora
