// What the installer asks the service's own program to set in its configuration, because the
// installer's tables have no place for it: the time Windows waits for the service at shutdown.
// It runs elevated, from the installer (`velmora.exe --configure-service`): the service itself,
// running as Local Service, has no right to change its own configuration.
#pragma once

#include <string>

#include "base/error.h"

namespace velmora {

// The switch the installer passes to velmora.exe.
inline constexpr const char* kConfigureServiceSwitch = "--configure-service";

// Sets the pre-shutdown time-out of the registered service `name` to kPreShutdownTimeout
// (base/product.h).
// Windows only; elsewhere it fails, there being no such configuration.
Status ConfigureInstalledService(const std::string& name);

}  // namespace velmora
