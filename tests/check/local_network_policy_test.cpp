// Which Edge and Chrome policy entries match the hosted front end's origins, and which line the
// set-up check prints for the lists found in the registry.
#include "check/local_network_policy.h"

#include <gtest/gtest.h>

namespace velmora::check {
namespace {

using Level = Verdict::Level;

TEST(OriginPattern, MatchesAsTheBrowsersEnterpriseUrlPatternsDo) {
  struct Case {
    const char* pattern;
    const char* origin;
    bool matches;
  } cases[] = {
      {"*", "https://velmora.app", true},
      {"https://velmora.app", "https://velmora.app", true},
      {"HTTPS://Velmora.App", "https://velmora.app", true},
      {"https://velmora.app", "https://test.velmora.app", false},
      {"http://velmora.app", "https://velmora.app", false},
      {"velmora.app", "https://velmora.app", true},
      {"*://velmora.app", "https://velmora.app", true},
      {"https://velmora.app:443", "https://velmora.app", true},
      {"https://velmora.app:8443", "https://velmora.app", false},
      {"https://velmora.app:*", "https://velmora.app", true},
      {"https://velmora.app/", "https://velmora.app", true},
      {"https://velmora.app/index.html", "https://velmora.app", true},
      {"[*.]velmora.app", "https://velmora.app", true},
      {"[*.]velmora.app", "https://test.velmora.app", true},
      {"https://[*.]velmora.app", "https://test.velmora.app", true},
      {"[*.]velmora.app", "https://notvelmora.app", false},
      {"[*.]app", "https://test.velmora.app", true},
      {"https://*", "https://velmora.app", true},
      {"https://*:8443", "https://velmora.app", false},
      {"http://localhost:5173", "http://localhost:5173", true},
      {"http://localhost", "http://localhost:5173", true},
      {"http://localhost:9000", "http://localhost:5173", false},
      // Refused by the browsers, so they match nothing.
      {"[*.].velmora.app", "https://test.velmora.app", false},
      {"*.velmora.app", "https://test.velmora.app", false},
      {"https://velmora.*", "https://velmora.app", false},
      {"https://velmora.app:44x", "https://velmora.app", false},
      {"https://velmora.app:99999", "https://velmora.app", false},
      {"", "https://velmora.app", false},
      {"https://", "https://velmora.app", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesOriginPattern(c.pattern, c.origin), c.matches)
        << "\"" << c.pattern << "\" against " << c.origin;
  }
}

BrowserPolicyFacts Edge(PolicyLists machine, PolicyLists user = {}) {
  BrowserPolicyFacts facts;
  facts.browser = kPolicyBrowsers[0];
  facts.machine = std::move(machine);
  facts.user = std::move(user);
  return facts;
}

TEST(LocalNetworkPolicy, DecidesByTheDocumentedOrderOfTheLists) {
  constexpr const char* kOrigin = "https://velmora.app";
  using T = ServiceTarget;
  struct Case {
    const char* name;
    BrowserPolicyFacts facts;
    ServiceTarget target;
    Level level;
    std::vector<std::string> says;
  } cases[] = {
      {"no policy: the user is asked, and the fix is the first value of the loopback list",
       Edge({}),
       T::kThisMachine,
       Level::kWarn,
       {"Edge will ask the user", "\"apps and services on this device\"",
        "reg add HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls /v 1 "
        "/t REG_SZ /d https://velmora.app /f"}},
      {"the fix takes the next free number, and the entries there keep theirs",
       Edge({{"LoopbackNetworkAllowedForUrls", {{"1", "https://other.example"}, {"7", "x.test"}}}}),
       T::kThisMachine,
       Level::kWarn,
       {"LoopbackNetworkAllowedForUrls /v 8 "}},
      {"allowed by the loopback list of the machine",
       Edge({{"LoopbackNetworkAllowedForUrls",
              {{"1", "https://other.example"}, {"2", "[*.]velmora.app"}}}}),
       T::kThisMachine,
       Level::kPass,
       {"Edge lets pages from https://velmora.app call the service on this computer",
        "\"[*.]velmora.app\" (value 2) of "
        "HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls"}},
      {"the shared list allows this machine too",
       Edge({{"LocalNetworkAccessAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kThisMachine,
       Level::kPass,
       {"LocalNetworkAccessAllowedForUrls allows them"}},
      {"the other machine's own list says nothing of this machine",
       Edge({{"LocalNetworkAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kThisMachine,
       Level::kWarn,
       {"will ask the user"}},
      {"the loopback list says nothing of another machine",
       Edge({{"LoopbackNetworkAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kLocalNetwork,
       Level::kWarn,
       {"will ask the user", "to allow access to the local network",
        "HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls /v 1 "}},
      {"another machine allowed by its own list",
       Edge({{"LocalNetworkAllowedForUrls", {{"3", "*"}}}}),
       T::kLocalNetwork,
       Level::kPass,
       {"call the service on another computer of the network without asking"}},
      {"a block of the loopback list outranks its allow list: only that entry can go",
       Edge({{"LoopbackNetworkBlockedForUrls", {{"1", "*"}}},
             {"LoopbackNetworkAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kThisMachine,
       Level::kFail,
       {"Edge blocks pages from https://velmora.app",
        "\"*\" (value 1) of "
        "HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkBlockedForUrls",
        "remove that value or narrow its pattern"}},
      {"the loopback allow list outranks a block of the shared list",
       Edge({{"LocalNetworkAccessBlockedForUrls", {{"1", "*"}}},
             {"LoopbackNetworkAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kThisMachine,
       Level::kPass,
       {"LoopbackNetworkAllowedForUrls allows them"}},
      {"a block of the shared list outranks its allow list; the target's own list lifts it",
       Edge({{"LocalNetworkAccessBlockedForUrls", {{"1", "[*.]app"}}},
             {"LocalNetworkAccessAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kLocalNetwork,
       Level::kFail,
       {"LocalNetworkAccessBlockedForUrls names them",
        "add the origin to LocalNetworkAllowedForUrls, which comes first: reg add "
        "HKLM\\SOFTWARE\\Policies\\Microsoft\\Edge\\LocalNetworkAllowedForUrls /v 1 "}},
      {"an entry for another site decides nothing",
       Edge({{"LoopbackNetworkBlockedForUrls", {{"1", "https://test.velmora.app"}}}}),
       T::kThisMachine,
       Level::kWarn,
       {"will ask the user"}},
      {"a user's list applies where the machine has none, for that user only",
       Edge({}, {{"LoopbackNetworkAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kThisMachine,
       Level::kPass,
       {"HKCU\\SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls allows them, "
        "for this Windows user only"}},
      {"the machine's list of a name hides the user's list of that name",
       Edge({{"LoopbackNetworkAllowedForUrls", {{"1", "https://other.example"}}}},
            {{"LoopbackNetworkAllowedForUrls", {{"1", "https://velmora.app"}}}}),
       T::kThisMachine,
       Level::kWarn,
       {"will ask the user", "LoopbackNetworkAllowedForUrls /v 2 "}},
      {"a machine list would hide the user's: the fix says so",
       Edge({}, {{"LoopbackNetworkAllowedForUrls", {{"1", "https://other.example"}}}}),
       T::kThisMachine,
       Level::kWarn,
       {"/v 1 ", "replaces this user's own LoopbackNetworkAllowedForUrls"}},
      {"a user's block still stands where the machine sets nothing above it",
       Edge({{"LoopbackNetworkAllowedForUrls", {{"1", "https://other.example"}}}},
            {{"LoopbackNetworkBlockedForUrls", {{"1", "[*.]velmora.app"}}}}),
       T::kThisMachine,
       Level::kFail,
       {"HKCU\\SOFTWARE\\Policies\\Microsoft\\Edge\\LoopbackNetworkBlockedForUrls names them"}},
  };
  for (const Case& c : cases) {
    const Verdict verdict = JudgeLocalNetworkAccess(c.facts, kOrigin, c.target);
    EXPECT_EQ(verdict.step, "browser") << c.name;
    EXPECT_EQ(verdict.level, c.level) << c.name << "\n" << verdict.text;
    for (const std::string& part : c.says) {
      EXPECT_NE(verdict.text.find(part), std::string::npos)
          << c.name << ": missing \"" << part << "\"\n"
          << verdict.text;
    }
  }
}

TEST(LocalNetworkPolicy, NamesTheBrowserItsKeyAndWhatCouldNotBeRead) {
  BrowserPolicyFacts chrome;
  chrome.browser = kPolicyBrowsers[1];
  Verdict verdict =
      JudgeLocalNetworkAccess(chrome, "https://test.velmora.app", ServiceTarget::kThisMachine);
  EXPECT_NE(verdict.text.find("Chrome will ask the user, the first time pages from "
                              "https://test.velmora.app call"),
            std::string::npos)
      << verdict.text;
  EXPECT_NE(verdict.text.find("HKLM\\SOFTWARE\\Policies\\Google\\Chrome\\"
                              "LoopbackNetworkAllowedForUrls /v 1 /t REG_SZ /d "
                              "https://test.velmora.app /f"),
            std::string::npos)
      << verdict.text;

  chrome.query_error = "RegOpenKeyEx(HKLM\\...): Access is denied (5)";
  verdict =
      JudgeLocalNetworkAccess(chrome, "https://test.velmora.app", ServiceTarget::kThisMachine);
  EXPECT_EQ(verdict.level, Level::kWarn);
  EXPECT_NE(verdict.text.find("could not read Chrome's policies (RegOpenKeyEx(HKLM\\...): Access "
                              "is denied (5))"),
            std::string::npos)
      << verdict.text;
  EXPECT_NE(verdict.text.find("chrome://policy"), std::string::npos) << verdict.text;
}

}  // namespace
}  // namespace velmora::check
