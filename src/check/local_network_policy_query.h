// Reads the Edge and Chrome policies that local_network_policy.h judges, from the system the check
// runs on, changing nothing. Only Windows is read: elsewhere there is nothing, and the check says
// what the browsers ask without naming a policy.
#pragma once

#include <optional>
#include <vector>

#include "check/local_network_policy.h"

namespace velmora::check {

// One entry per browser of kPolicyBrowsers, in that order.
std::optional<std::vector<BrowserPolicyFacts>> QueryLocalNetworkPolicies();

}  // namespace velmora::check
