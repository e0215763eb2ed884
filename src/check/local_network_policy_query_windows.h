// Windows only: the policy lists read below given registry roots, so that a test can read lists it
// wrote under a key of its own instead of the machine's and the user's policies.
#pragma once

#include <windows.h>

#include <vector>

#include "check/local_network_policy.h"

namespace velmora::check {

// The lists of every browser of kPolicyBrowsers below `machine` (HKLM) and `user` (HKCU), each
// root standing for the key that holds SOFTWARE\Policies.
std::vector<BrowserPolicyFacts> ReadLocalNetworkPolicies(HKEY machine, HKEY user);

}  // namespace velmora::check
