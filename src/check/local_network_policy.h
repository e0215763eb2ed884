// What Edge and Chrome decide, by their enterprise policies, when a page of the hosted front end
// first calls the service: allowed, blocked, or a question to the user. The policies are lists of
// URL patterns under SOFTWARE\Policies\<vendor>\<browser>\<list name>, one REG_SZ value per entry
// (named 1, 2, ...), in HKLM for the machine and HKCU for the user. No system calls here: the
// lists come from local_network_policy_query.h.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/installation_verdicts.h"

namespace velmora::check {

// Where the service is, seen from the browser: the machine itself (localhost) or another machine
// of the network. Each has its own lists, and both share the older LocalNetworkAccess ones.
enum class ServiceTarget { kThisMachine, kLocalNetwork };

struct PolicyBrowser {
  std::string_view name;
  std::string_view key;          // below HKLM and HKCU
  std::string_view policy_page;  // where the browser shows the policies it applies
};
inline constexpr std::array<PolicyBrowser, 2> kPolicyBrowsers = {{
    {"Edge", "SOFTWARE\\Policies\\Microsoft\\Edge", "edge://policy"},
    {"Chrome", "SOFTWARE\\Policies\\Google\\Chrome", "chrome://policy"},
}};

struct PolicyEntry {
  std::string value_name;  // "1", "2", ...
  std::string pattern;     // e.g. "https://velmora.app", "[*.]velmora.app", "*"
};

// The lists found under one registry root, by list name; a list without values is left out.
using PolicyLists = std::map<std::string, std::vector<PolicyEntry>, std::less<>>;

struct BrowserPolicyFacts {
  PolicyBrowser browser;
  PolicyLists machine;                     // under HKLM
  PolicyLists user;                        // under HKCU, for the Windows user running the check
  std::optional<std::string> query_error;  // a list Windows would not let the check read
};

// Every list that decides for either target: what the reader reads.
inline constexpr std::array<std::string_view, 6> kLocalNetworkPolicyLists = {
    "LoopbackNetworkBlockedForUrls",    "LoopbackNetworkAllowedForUrls",
    "LocalNetworkBlockedForUrls",       "LocalNetworkAllowedForUrls",
    "LocalNetworkAccessBlockedForUrls", "LocalNetworkAccessAllowedForUrls"};

// True when `pattern`, in the browsers' enterprise URL-pattern format, matches `origin`
// ("scheme://host[:port]"): "*"; [scheme://]host[:port][/path] where the scheme and the port may
// be left out or be "*", the host may be "*" or start with "[*.]" (the domain and all below it),
// and the path says nothing of an origin. A pattern the browsers would refuse matches nothing.
bool MatchesOriginPattern(std::string_view pattern, std::string_view origin);

// The line for one browser and one hosted origin: PASS when a policy allows the origin for the
// target, FAIL when one blocks it, WARN when the browser will ask the user (or the lists could not
// be read), each with the registry value that decides or the reg command that sets one.
Verdict JudgeLocalNetworkAccess(const BrowserPolicyFacts& facts, std::string_view origin,
                                ServiceTarget target);

// The line where no policy can be read (not Windows): what Edge and Chrome ask on the workstation.
Verdict UnreadPolicyVerdict(std::string_view origin);

}  // namespace velmora::check
