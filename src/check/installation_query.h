// Reads what installation_facts.h describes from the system the check runs on. Only Windows has an
// installation to read: elsewhere there is nothing, and the check prints no installation lines.
#pragma once

#include <optional>

#include "check/installation_facts.h"

namespace velmora::check {

std::optional<InstallationFacts> QueryInstallation();

}  // namespace velmora::check
