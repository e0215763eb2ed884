#include "check/local_network_policy.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/ascii.h"
#include "check/origin_reach.h"

namespace velmora::check {
namespace {

using Level = Verdict::Level;

bool IsDomainOrBelow(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// The number that `text` is, all decimal digits, up to `highest`; nothing for other text.
std::optional<int> ParseNumber(std::string_view text, int highest) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || number > highest) {
    return std::nullopt;
  }
  return number;
}

std::optional<int> ParsePort(std::string_view text) {
  return ParseNumber(text, 65535);
}

struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
};

Origin SplitOrigin(std::string_view origin) {
  Origin parts;
  const auto separator = origin.find("://");
  parts.scheme = AsciiLowered(origin.substr(0, separator));
  parts.host = OriginHost(origin);
  const std::string_view authority =
      separator == std::string_view::npos ? origin : origin.substr(separator + 3);
  const auto host_end = authority.starts_with('[') ? authority.find(']') : 0;
  const auto colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
  const auto port =
      colon == std::string_view::npos ? std::nullopt : ParsePort(authority.substr(colon + 1));
  parts.port = port ? *port : parts.scheme == "https" ? 443 : 80;
  return parts;
}

// The order in which the browsers consult the lists for a target: the first list with an entry
// that matches decides (as Microsoft documents for Edge 146 and Google for Chrome).
std::array<std::string_view, 4> PrecedenceFor(ServiceTarget target) {
  if (target == ServiceTarget::kThisMachine) {
    return {"LoopbackNetworkBlockedForUrls", "LoopbackNetworkAllowedForUrls",
            "LocalNetworkAccessBlockedForUrls", "LocalNetworkAccessAllowedForUrls"};
  }
  return {"LocalNetworkBlockedForUrls", "LocalNetworkAllowedForUrls",
          "LocalNetworkAccessBlockedForUrls", "LocalNetworkAccessAllowedForUrls"};
}

// The list to add an origin to: the workstation's own list, or for another machine the list of
// every Edge and Chrome that knows local network access at all (Edge 140, Chrome 139 and later).
std::string_view AllowListFor(ServiceTarget target) {
  return target == ServiceTarget::kThisMachine ? "LoopbackNetworkAllowedForUrls"
                                               : "LocalNetworkAccessAllowedForUrls";
}

struct Decision {
  std::string_view list;
  bool machine = true;  // from HKLM, else HKCU
  const PolicyEntry* entry = nullptr;
  std::size_t rank = 0;  // its place in the order of precedence
};

// A list set for the machine replaces the user's list of the same name: the browsers take each
// policy from its highest source, and the machine's platform policy ranks above the user's.
const std::vector<PolicyEntry>* EffectiveList(const BrowserPolicyFacts& facts,
                                              std::string_view list, bool& machine) {
  if (auto it = facts.machine.find(list); it != facts.machine.end()) {
    machine = true;
    return &it->second;
  }
  if (auto it = facts.user.find(list); it != facts.user.end()) {
    machine = false;
    return &it->second;
  }
  return nullptr;
}

std::optional<Decision> Decide(const BrowserPolicyFacts& facts, std::string_view origin,
                               ServiceTarget target) {
  const auto order = PrecedenceFor(target);
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    bool machine = true;
    const auto* entries = EffectiveList(facts, order[rank], machine);
    if (entries == nullptr) continue;
    for (const PolicyEntry& entry : *entries) {
      if (MatchesOriginPattern(entry.pattern, origin)) {
        return Decision{order[rank], machine, &entry, rank};
      }
    }
  }
  return std::nullopt;
}

std::string KeyPath(const BrowserPolicyFacts& facts, std::string_view list, bool machine) {
  return std::string(machine ? "HKLM\\" : "HKCU\\") + std::string(facts.browser.key) + "\\" +
         std::string(list);
}

// The reg command that adds `origin` to the machine's `list` under the next free number, so that
// the entries already there keep theirs.
std::string AddCommand(const BrowserPolicyFacts& facts, std::string_view list,
                       std::string_view origin) {
  int highest = 0;
  if (auto it = facts.machine.find(list); it != facts.machine.end()) {
    for (const PolicyEntry& entry : it->second) {
      if (auto number = ParseNumber(entry.value_name, std::numeric_limits<int>::max() - 1))
        highest = std::max(highest, *number);
    }
  }
  std::string command = "reg add " + KeyPath(facts, list, true) + " /v " +
                        std::to_string(highest + 1) + " /t REG_SZ /d " + std::string(origin) +
                        " /f";
  if (!facts.machine.contains(list) && facts.user.contains(list)) {
    command += " (a list for the machine replaces this user's own " + std::string(list) +
               ", so add its entries too)";
  }
  return command;
}

std::string Reaching(ServiceTarget target) {
  return target == ServiceTarget::kThisMachine ? "the service on this computer"
                                               : "the service on another computer of the network";
}

std::string Prompt(ServiceTarget target) {
  return target == ServiceTarget::kThisMachine
             ? "to allow access to \"apps and services on this device\""
             : "to allow access to the local network";
}

}  // namespace

bool MatchesOriginPattern(std::string_view pattern, std::string_view origin) {
  if (pattern == "*") return true;
  const Origin target = SplitOrigin(origin);

  std::string_view rest = pattern;
  std::string_view scheme;
  if (const auto separator = rest.find("://"); separator != std::string_view::npos) {
    scheme = rest.substr(0, separator);
    rest = rest.substr(separator + 3);
  }
  // An IPv6 address and the domain wildcard hold the separators that end a host.
  std::size_t search_from = 0;
  if (rest.starts_with('[')) {
    search_from = rest.find(']');
    if (search_from == std::string_view::npos) return false;
  }
  const std::size_t host_end = std::min(rest.find_first_of(":/", search_from), rest.size());
  const std::string host = AsciiLowered(rest.substr(0, host_end));
  std::string_view port;
  if (host_end < rest.size() && rest[host_end] == ':') {
    port = rest.substr(host_end + 1);
    port = port.substr(0, port.find('/'));
  }

  if (!scheme.empty() && scheme != "*" && AsciiLowered(scheme) != target.scheme) return false;

  constexpr std::string_view kDomainWildcard = "[*.]";
  if (host.starts_with(kDomainWildcard)) {
    const std::string_view domain = std::string_view(host).substr(kDomainWildcard.size());
    if (domain.empty() || domain.starts_with('.') || domain.find('*') != domain.npos ||
        !IsDomainOrBelow(target.host, domain)) {
      return false;
    }
  } else if (host != "*") {
    if (host.empty() || host.find('*') != host.npos) return false;
    const std::string_view bare = host.starts_with('[') && host.ends_with(']')
                                      ? std::string_view(host).substr(1, host.size() - 2)
                                      : std::string_view(host);
    if (bare != target.host) return false;
  }

  if (port.empty() || port == "*") return true;
  const auto number = ParsePort(port);
  return number && *number == target.port;
}

Verdict JudgeLocalNetworkAccess(const BrowserPolicyFacts& facts, std::string_view origin,
                                ServiceTarget target) {
  const std::string browser(facts.browser.name);
  const std::string from(origin);
  if (facts.query_error) {
    return Unread(
        WithFix(Level::kWarn, "browser",
                "could not read " + browser + "'s policies (" + *facts.query_error +
                    "), so whether it asks the user before pages from " + from + " call " +
                    Reaching(target) + " is not known",
                "; ", std::string(facts.browser.policy_page) + " shows the policies it applies"));
  }
  const auto decision = Decide(facts, origin, target);
  if (!decision) {
    return WithFix(Level::kWarn, "browser",
                   browser + " will ask the user, the first time pages from " + from + " call " +
                       Reaching(target) + ", " + Prompt(target) +
                       "; no policy of this computer allows them",
                   ". ",
                   "To allow them for every user without asking: " +
                       AddCommand(facts, AllowListFor(target), origin));
  }
  const std::string entry = "the entry \"" + decision->entry->pattern + "\" (value " +
                            decision->entry->value_name + ") of " +
                            KeyPath(facts, decision->list, decision->machine);
  const bool blocked = decision->list.find("Blocked") != std::string_view::npos;
  if (!blocked) {
    return {Level::kPass, "browser",
            browser + " lets pages from " + from + " call " + Reaching(target) +
                " without asking: " + entry + " allows them" +
                (decision->machine ? "" : ", for this Windows user only")};
  }
  // A block at the top of the order can only be lifted where it is written; a block from the
  // shared lists gives way to the target's own allow list, which comes before it.
  const std::string fix =
      decision->rank == 0
          ? "remove that value or narrow its pattern if " + from + " is to work in " + browser
          : "add the origin to " + std::string(PrecedenceFor(target)[1]) +
                ", which comes first: " + AddCommand(facts, PrecedenceFor(target)[1], origin);
  return WithFix(Level::kFail, "browser",
                 browser + " blocks pages from " + from + " from calling " + Reaching(target) +
                     ": " + entry + " names them",
                 "; ", fix);
}

Verdict UnreadPolicyVerdict(std::string_view origin) {
  return {Level::kWarn, "browser",
          "Edge and Chrome ask the user, the first time pages from " + std::string(origin) +
              " call the service on this computer, " + Prompt(ServiceTarget::kThisMachine) +
              ", unless a policy allows the origin (LoopbackNetworkAllowedForUrls, see "
              "docs\\windows.md); Firefox asks the same"};
}

}  // namespace velmora::check
