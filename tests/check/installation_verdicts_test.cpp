// Which line the set-up check prints for what Windows reports about the installation.
#include "check/installation_verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace velmora::check {
namespace {

using Level = Verdict::Level;
using Outcome = SignatureFacts::Outcome;

// What a fresh installation by the MSI reports.
InstallationFacts Installed() {
  InstallationFacts facts;
  facts.service.registered = true;
  facts.service.auto_start = true;
  facts.service.start_type = "automatically";
  facts.service.account = "NT AUTHORITY\\LocalService";
  facts.service.program = "C:\\Program Files\\Velmora\\velmora.exe";
  facts.recovery.actions = 3;
  facts.recovery.restarts = 3;
  facts.recovery.last_restarts = true;
  facts.recovery.on_error_exit = true;
  facts.pre_shutdown.timeout = std::chrono::seconds(15);
  FirewallRuleFacts rule;
  rule.name = "Velmora";
  rule.enabled = rule.inbound = rule.allows = rule.tcp = true;
  rule.local_ports = "8080";
  rule.remote_addresses = "LocalSubnet";
  facts.firewall.program_rules = {rule};
  facts.data_folder.path = "C:\\ProgramData\\Velmora";
  facts.data_folder.exists = true;
  facts.free_space.free_bytes = 100ull << 30;
  facts.free_space.today_bytes = 3 << 20;
  facts.signature.program = facts.service.program;
  facts.signature.outcome = Outcome::kValid;
  return facts;
}

const Verdict* Find(const std::vector<Verdict>& verdicts, const std::string& step) {
  for (const auto& verdict : verdicts) {
    if (verdict.step == step) return &verdict;
  }
  return nullptr;
}

TEST(InstallationVerdicts, AFreshInstallationPassesEveryStep) {
  const auto verdicts = JudgeInstallation(Installed());
  std::vector<std::string> steps;
  for (const auto& verdict : verdicts) {
    steps.push_back(verdict.step);
    EXPECT_EQ(verdict.level, Level::kPass) << verdict.step << ": " << verdict.text;
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"service", "recovery", "shutdown", "firewall",
                                             "folder", "space", "signature"}));
}

TEST(InstallationVerdicts, EachDeviationGivesItsLineAndFix) {
  using Change = std::function<void(InstallationFacts&)>;
  struct Case {
    const char* name;
    Change change;
    const char* step;
    Level level;
    const char* says;  // a part of the line: the cause or the fix
  } cases[] = {
      {"manual start",
       [](auto& f) { f.service.auto_start = false, f.service.start_type = "only by hand"; },
       "service", Level::kFail, "starts only by hand, so it does not run after a restart"},
      {"another account", [](auto& f) { f.service.account = "LocalSystem"; }, "service",
       Level::kFail, "runs as LocalSystem, not as Local Service"},
      {"account in other case", [](auto& f) { f.service.account = "NT Authority\\LocalService"; },
       "service", Level::kPass, "runs as Local Service"},
      {"manager unreachable", [](auto& f) { f.service.query_error = "OpenSCManager: denied"; },
       "service", Level::kWarn, "as administrator"},
      {"no recovery actions", [](auto& f) { f.recovery = {}; }, "recovery", Level::kFail,
       "msiexec /fa"},
      {"last action does not restart", [](auto& f) { f.recovery.last_restarts = false; },
       "recovery", Level::kFail, "does not keep restarting"},
      {"failed start not a failure", [](auto& f) { f.recovery.on_error_exit = false; }, "recovery",
       Level::kWarn, "sc failureflag Velmora 1"},
      {"Windows' default pre-shutdown",
       [](auto& f) { f.pre_shutdown.timeout = std::chrono::seconds(10); }, "shutdown", Level::kFail,
       "gets 10 s, less than the 15 s"},
      {"longer pre-shutdown", [](auto& f) { f.pre_shutdown.timeout = std::chrono::seconds(60); },
       "shutdown", Level::kPass, "gets 60 s"},
      {"pre-shutdown unreadable", [](auto& f) { f.pre_shutdown.query_error = "not supported"; },
       "shutdown", Level::kWarn, "could not be read (not supported)"},
      {"no rule", [](auto& f) { f.firewall.program_rules.clear(); }, "firewall", Level::kFail,
       "no inbound rule Velmora"},
      {"rule disabled", [](auto& f) { f.firewall.program_rules[0].enabled = false; }, "firewall",
       Level::kFail, "is disabled"},
      {"rule blocks", [](auto& f) { f.firewall.program_rules[0].allows = false; }, "firewall",
       Level::kFail, "no longer allows inbound TCP 8080"},
      {"rule on another port", [](auto& f) { f.firewall.program_rules[0].local_ports = "80"; },
       "firewall", Level::kFail, "no longer allows inbound TCP 8080"},
      {"rule open to every address",
       [](auto& f) { f.firewall.program_rules[0].remote_addresses = "*"; }, "firewall",
       Level::kWarn, "a rule of your own"},
      {"rule narrowed to one address",
       [](auto& f) { f.firewall.program_rules[0].remote_addresses = "10.0.0.5/255.255.255.255"; },
       "firewall", Level::kFail, "does not allow the local subnet"},
      {"rule widened beside the subnet",
       [](auto& f) {
         f.firewall.program_rules[0].remote_addresses = "LocalSubnet,10.0.0.5/255.255.255.255";
       },
       "firewall", Level::kPass, "lets the local subnet"},
      {"IT's own rule beside the product's",
       [](auto& f) {
         auto own = f.firewall.program_rules[0];
         own.name = "Velmora device in the lab";
         f.firewall.program_rules.push_back(own);
       },
       "firewall", Level::kPass, "1 enabled inbound rule(s) of your own"},
      {"only IT's own rule", [](auto& f) { f.firewall.program_rules[0].name = "ECG"; }, "firewall",
       Level::kFail, "no inbound rule Velmora"},
      {"firewall unreadable", [](auto& f) { f.firewall.query_error = "E_NOTIMPL"; }, "firewall",
       Level::kWarn, "Windows Defender Firewall"},
      {"no data folder", [](auto& f) { f.data_folder.exists = false; }, "folder", Level::kFail,
       "does not exist"},
      {"records not writable",
       [](auto& f) { f.data_folder.not_writable = "C:\\ProgramData\\Velmora\\records"; }, "folder",
       Level::kFail,
       "may not write to C:\\ProgramData\\Velmora\\records: give it the right as "
       "administrator with icacls \"C:\\ProgramData\\Velmora\" /grant *S-1-5-19:(OI)(CI)M"},
      {"rights unreadable", [](auto& f) { f.data_folder.query_error = "AuthzAccessCheck: no"; },
       "folder", Level::kWarn, "could not be read"},
      // 20 MB a day at least: 10 GB lasts 512 days; 400 MB 20 days; 100 MB 5 days.
      {"space for 20 days", [](auto& f) { f.free_space.free_bytes = 400ull << 20; }, "space",
       Level::kWarn, "400 MB free, 20 days at 20 MB a day"},
      {"space for 5 days", [](auto& f) { f.free_space.free_bytes = 100ull << 20; }, "space",
       Level::kFail, "5 days"},
      {"a busy day counts",
       [](auto& f) {
         f.free_space.free_bytes = 10ull << 30, f.free_space.today_bytes = 500ull << 20;
       },
       "space", Level::kWarn, "20 days at 500 MB a day"},
      {"unsigned", [](auto& f) { f.signature.outcome = Outcome::kUnsigned; }, "signature",
       Level::kWarn, "velmora.exe is unsigned"},
      {"altered", [](auto& f) { f.signature.outcome = Outcome::kAltered; }, "signature",
       Level::kFail, "changed after it was signed"},
      {"untrusted CA", [](auto& f) { f.signature.outcome = Outcome::kUntrustedRoot; }, "signature",
       Level::kFail, "distribute the CA's root certificate"},
      {"expired", [](auto& f) { f.signature.outcome = Outcome::kExpired; }, "signature",
       Level::kFail, "no time stamp"},
      {"other trust failure",
       [](auto& f) { f.signature.outcome = Outcome::kOther, f.signature.message = "revoked"; },
       "signature", Level::kFail, "not valid (revoked)"},
  };
  for (const Case& c : cases) {
    InstallationFacts facts = Installed();
    c.change(facts);
    const auto verdicts = JudgeInstallation(facts);
    const Verdict* verdict = Find(verdicts, c.step);
    ASSERT_NE(verdict, nullptr) << c.name;
    EXPECT_EQ(verdict->level, c.level) << c.name << ": " << verdict->text;
    EXPECT_NE(verdict->text.find(c.says), std::string::npos) << c.name << ": " << verdict->text;
    for (const auto& other : verdicts) {
      if (other.step != c.step) {
        EXPECT_EQ(other.level, Level::kPass) << c.name << ": " << other.step;
      }
    }
  }
}

TEST(InstallationVerdicts, WithoutTheServiceOnlyItsAbsenceIsReportedForIt) {
  InstallationFacts facts = Installed();
  facts.service = {};
  facts.recovery = {};
  facts.pre_shutdown = {};
  const auto verdicts = JudgeInstallation(facts);
  ASSERT_NE(Find(verdicts, "service"), nullptr);
  EXPECT_EQ(Find(verdicts, "service")->level, Level::kFail);
  EXPECT_NE(Find(verdicts, "service")->text.find("not installed"), std::string::npos);
  EXPECT_EQ(Find(verdicts, "recovery"), nullptr);
  EXPECT_EQ(Find(verdicts, "shutdown"), nullptr);
  EXPECT_NE(Find(verdicts, "firewall"), nullptr);
}

// The thresholds a monitor graphs are where the space line's verdict changes.
TEST(InstallationVerdicts, FreeSpaceThresholdsAreWhereTheVerdictTurns) {
  for (const std::uint64_t today : {std::uint64_t{0}, std::uint64_t{500} << 20}) {
    FreeSpaceFacts facts;
    facts.today_bytes = today;
    const auto figures = MeasureFreeSpace(facts);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->daily_bytes, std::max(today, kLeastDailyBytes));
    struct Case {
      std::uint64_t free_bytes;
      Level level;
    } cases[] = {
        {figures->fail_below - 1, Level::kFail},
        {figures->fail_below, Level::kWarn},
        {figures->warn_below - 1, Level::kWarn},
        {figures->warn_below, Level::kPass},
    };
    for (const Case& c : cases) {
      InstallationFacts installation = Installed();
      installation.free_space.today_bytes = today;
      installation.free_space.free_bytes = c.free_bytes;
      const auto verdicts = JudgeInstallation(installation);
      const Verdict* space = Find(verdicts, "space");
      ASSERT_NE(space, nullptr);
      EXPECT_EQ(space->level, c.level) << today << " today, " << c.free_bytes << " free";
    }
  }
  FreeSpaceFacts unread;
  unread.query_error = "GetDiskFreeSpaceEx: denied";
  EXPECT_FALSE(MeasureFreeSpace(unread));
}

// A question Windows would not answer is a WARN to a person and UNKNOWN to a monitor; a line that
// names a fix ends with it, which the JSON gives apart.
TEST(InstallationVerdicts, WhatCouldNotBeReadIsMarkedAndFixesEndTheirLines) {
  using Change = std::function<void(InstallationFacts&)>;
  const Change unread[] = {
      [](auto& f) { f.service.query_error = "OpenSCManager: denied"; },
      [](auto& f) { f.recovery.query_error = "denied"; },
      [](auto& f) { f.pre_shutdown.query_error = "denied"; },
      [](auto& f) { f.firewall.query_error = "E_ACCESSDENIED"; },
      [](auto& f) { f.data_folder.query_error = "GetNamedSecurityInfo: denied"; },
      [](auto& f) { f.free_space.query_error = "GetDiskFreeSpaceEx: denied"; },
  };
  for (const Change& change : unread) {
    InstallationFacts facts = Installed();
    change(facts);
    int marked = 0;
    for (const Verdict& verdict : JudgeInstallation(facts)) {
      if (verdict.unread) {
        ++marked;
        EXPECT_EQ(verdict.level, Level::kWarn) << verdict.text;
      }
    }
    EXPECT_EQ(marked, 1);
  }
  InstallationFacts broken = Installed();
  broken.service.auto_start = false;
  broken.firewall.program_rules.clear();
  broken.signature.outcome = Outcome::kUnsigned;
  for (const Verdict& verdict : JudgeInstallation(broken)) {
    EXPECT_FALSE(verdict.unread) << verdict.text;
    if (verdict.level == Level::kPass) {
      EXPECT_FALSE(verdict.fix) << verdict.text;
    } else {
      ASSERT_TRUE(verdict.fix) << verdict.text;
      EXPECT_TRUE(verdict.text.ends_with(": " + *verdict.fix)) << verdict.text;
    }
  }
}

}  // namespace
}  // namespace velmora::check
