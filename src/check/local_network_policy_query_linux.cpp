#include "check/local_network_policy_query.h"

namespace velmora::check {

// Chrome on Linux takes its policies from JSON files under /etc/opt/chrome/policies, which the
// check does not read: a workstation with the hosted front end runs Windows.
std::optional<std::vector<BrowserPolicyFacts>> QueryLocalNetworkPolicies() {
  return std::nullopt;
}

}  // namespace velmora::check
