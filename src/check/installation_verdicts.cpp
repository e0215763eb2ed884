#include "check/installation_verdicts.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/product.h"

namespace velmora::check {
namespace {

using Level = Verdict::Level;

// The product's name and port as the texts show them.
const std::string kName = kProductName;
const std::string kPort = std::to_string(kProductPort);

const std::string kRepair =
    "repair the installation as administrator (msiexec /fa velmora-<version>.msi, or Settings -> "
    "Apps -> " +
    kName + " -> Modify/Repair), which sets it again";

std::string Seconds(std::chrono::milliseconds time) {
  return std::to_string(time.count() / 1000) +
         (time.count() % 1000 == 0 ? "" : "." + std::to_string(time.count() % 1000 / 100)) + " s";
}

std::string Megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MB";
}

bool ContainsIgnoringCase(std::string_view list, std::string_view item) {
  // A comma-separated list as the firewall gives it.
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (EqualsIgnoringAsciiCase(list.substr(start, comma - start), item)) return true;
    start = comma + 1;
  }
  return false;
}

Verdict JudgeService(const ServiceFacts& facts) {
  if (facts.query_error) {
    return Unread(WithFix(Level::kWarn, "service",
                          "the Service Control Manager did not answer (" + *facts.query_error + ")",
                          ": ",
                          "run velmora-check again in a command prompt opened as administrator"));
  }
  if (!facts.registered) {
    return WithFix(Level::kFail, "service",
                   "the service " + kName + " is not installed on this computer", ": ",
                   "install velmora-<version>.msi as administrator");
  }
  if (!facts.auto_start) {
    return WithFix(Level::kFail, "service",
                   "the service " + kName + " starts " + facts.start_type +
                       ", so it does not run after a restart of Windows",
                   ": ",
                   "set its startup type to Automatic in services.msc (or sc config " + kName +
                       " start= auto)");
  }
  if (!EqualsIgnoringAsciiCase(facts.account, "NT AUTHORITY\\LocalService")) {
    return WithFix(
        Level::kFail, "service",
        "the service " + kName + " runs as " + facts.account +
            ", not as Local Service, the account that has the rights to its data folder",
        ": ", "set it back in services.msc (Log On: NT AUTHORITY\\LocalService) or " + kRepair);
  }
  return {Level::kPass, "service",
          "the service " + kName + " is installed, starts automatically and runs as Local Service"};
}

Verdict JudgeRecovery(const RecoveryFacts& facts) {
  if (facts.query_error) {
    return Unread(WithFix(Level::kWarn, "recovery",
                          "its recovery actions could not be read (" + *facts.query_error + ")",
                          ": ", "see the Recovery tab of " + kName + " in services.msc"));
  }
  if (facts.restarts == 0 || !facts.last_restarts) {
    return WithFix(Level::kFail, "recovery",
                   "Windows does not keep restarting the service after a failure", ": ", kRepair);
  }
  if (!facts.on_error_exit) {
    return WithFix(Level::kWarn, "recovery",
                   "a start that fails (port " + kPort +
                       " taken) does not count as a failure, so it is not retried",
                   ": ",
                   "tick \"Enable actions for stops with errors\" on the Recovery tab in "
                   "services.msc (or sc failureflag " +
                       kName + " 1)");
  }
  return {Level::kPass, "recovery",
          "Windows restarts the service after every failure, a start that fails included"};
}

Verdict JudgePreShutdown(const PreShutdownFacts& facts) {
  if (facts.query_error) {
    return Unread(WithFix(Level::kWarn, "shutdown",
                          "the time Windows gives the service at shutdown could not be read (" +
                              *facts.query_error + ")",
                          ": ", kRepair));
  }
  if (facts.timeout < kPreShutdownTimeout) {
    return WithFix(Level::kFail, "shutdown",
                   "at a shutdown of Windows the service gets " + Seconds(facts.timeout) +
                       ", less than the " + Seconds(kPreShutdownTimeout) +
                       " its stop may take, so an upload may be cut off",
                   ": ", kRepair);
  }
  return {Level::kPass, "shutdown",
          "at a shutdown of Windows the service gets " + Seconds(facts.timeout) +
              " to finish the uploads under way"};
}

Verdict JudgeFirewall(const FirewallFacts& facts) {
  if (facts.query_error) {
    return Unread(WithFix(
        Level::kWarn, "firewall",
        "the firewall's rules could not be read (" + *facts.query_error + ")", ": ",
        "see the inbound rule " + kName + " in Windows Defender Firewall with Advanced Security"));
  }
  const FirewallRuleFacts* product_rule = nullptr;
  int other_rules = 0;
  for (const auto& rule : facts.program_rules) {
    if (rule.name == kName) {
      product_rule = &rule;
    } else if (rule.enabled && rule.inbound && rule.allows) {
      ++other_rules;
    }
  }
  const std::string others = other_rules == 0
                                 ? std::string()
                                 : " (and " + std::to_string(other_rules) +
                                       " enabled inbound rule(s) of your own for velmora.exe)";
  if (product_rule == nullptr) {
    return WithFix(Level::kFail, "firewall",
                   "there is no inbound rule " + kName +
                       " for velmora.exe, so a device on another machine cannot reach the "
                       "service" +
                       others,
                   ": ", kRepair);
  }
  const FirewallRuleFacts& rule = *product_rule;
  if (!rule.enabled) {
    return WithFix(Level::kFail, "firewall",
                   "the inbound rule " + kName +
                       " is disabled, so a device on another machine cannot reach the service",
                   ": ", "enable it in Windows Defender Firewall with Advanced Security");
  }
  if (!rule.inbound || !rule.allows || !rule.tcp ||
      !ContainsIgnoringCase(rule.local_ports, kPort)) {
    return WithFix(Level::kFail, "firewall",
                   "the rule " + kName + " no longer allows inbound TCP " + kPort + " (ports \"" +
                       rule.local_ports + "\")",
                   ": ", kRepair);
  }
  if (ContainsIgnoringCase(rule.remote_addresses, "*")) {
    return WithFix(Level::kWarn, "firewall",
                   "the rule " + kName + " lets every network reach the service", ": ",
                   "set its scope back to the local subnet (" + kRepair +
                       "), and allow a device elsewhere by a rule of your own");
  }
  if (!ContainsIgnoringCase(rule.remote_addresses, "LocalSubnet")) {
    return WithFix(Level::kFail, "firewall",
                   "the rule " + kName + " does not allow the local subnet (remote addresses \"" +
                       rule.remote_addresses + "\")",
                   ": ", kRepair);
  }
  return {Level::kPass, "firewall",
          "the inbound rule " + kName + " lets the local subnet reach velmora.exe on TCP " + kPort +
              others};
}

Verdict JudgeDataFolder(const DataFolderFacts& facts) {
  const std::string grant = "icacls \"" + facts.path + "\" /grant *S-1-5-19:(OI)(CI)M";
  if (facts.query_error) {
    return Unread(
        WithFix(Level::kWarn, "folder",
                "the rights on " + facts.path + " could not be read (" + *facts.query_error + ")",
                ": ", "make sure Local Service may modify it (" + grant + ")"));
  }
  if (!facts.exists) {
    return WithFix(Level::kFail, "folder",
                   facts.path + " does not exist, so the service has nowhere to store examinations",
                   ": ", kRepair);
  }
  if (facts.not_writable) {
    return WithFix(Level::kFail, "folder",
                   "Local Service, the service's account, may not write to " + *facts.not_writable,
                   ": ", "give it the right as administrator with " + grant);
  }
  return {Level::kPass, "folder", "Local Service may write to " + facts.path + " and its folders"};
}

Verdict JudgeFreeSpace(const FreeSpaceFacts& facts) {
  const auto figures = MeasureFreeSpace(facts);
  if (!figures) {
    return Unread({Level::kWarn, "space",
                   "the free space of the data folder's drive could not be read (" +
                       *facts.query_error + ")"});
  }
  const std::uint64_t daily = figures->daily_bytes;
  const std::uint64_t days = facts.free_bytes / daily;
  const std::string measure = Megabytes(facts.free_bytes) + " free, " + std::to_string(days) +
                              " days at " + Megabytes(daily) +
                              " a day (today's examinations, at least " +
                              Megabytes(kLeastDailyBytes) + ")";
  const std::string fix =
      "free space on the data folder's drive, or move old months of archive\\ to another disk";
  if (facts.free_bytes < figures->fail_below) {
    return WithFix(Level::kFail, "space", measure, ": ", fix);
  }
  if (facts.free_bytes < figures->warn_below) {
    return WithFix(Level::kWarn, "space", measure + ", less than a month", ": ", fix);
  }
  return {Level::kPass, "space", measure + ", enough for a month"};
}

Verdict JudgeSignature(const SignatureFacts& facts) {
  using Outcome = SignatureFacts::Outcome;
  const std::string& program = facts.program;
  switch (facts.outcome) {
    case Outcome::kValid:
      return {Level::kPass, "signature", program + " carries a valid Authenticode signature"};
    case Outcome::kUnsigned:
      return WithFix(Level::kWarn, "signature",
                     program + " is unsigned (it came from an unsigned package)", ": ",
                     "where only signed software may run, install a signed release");
    case Outcome::kAltered:
      return WithFix(Level::kFail, "signature", program + " was changed after it was signed", ": ",
                     "do not use it, and reinstall from a package you trust");
    case Outcome::kUntrustedRoot:
      return WithFix(
          Level::kFail, "signature",
          program + " is signed, but by a certificate whose CA this computer does not trust", ": ",
          "distribute the CA's root certificate to the workstations");
    case Outcome::kExpired:
      return WithFix(
          Level::kFail, "signature",
          program + "'s signing certificate has expired and the signature has no time stamp", ": ",
          "install a release signed with a time stamp");
    case Outcome::kOther:
      break;
  }
  return WithFix(Level::kFail, "signature",
                 "the signature of " + program + " is not valid (" + facts.message + ")", ": ",
                 "reinstall from a package you trust");
}

}  // namespace

std::optional<FreeSpaceFigures> MeasureFreeSpace(const FreeSpaceFacts& facts) {
  if (facts.query_error) return std::nullopt;
  // The day's rate: today's examinations, or the least a day takes when fewer came so far.
  const std::uint64_t daily = std::max(facts.today_bytes, kLeastDailyBytes);
  return FreeSpaceFigures{.free_bytes = facts.free_bytes,
                          .daily_bytes = daily,
                          .warn_below = daily * kDaysOfSpaceWanted,
                          .fail_below = daily * kDaysOfSpaceNeeded};
}

std::vector<Verdict> JudgeInstallation(const InstallationFacts& facts) {
  // Without the service its recovery and shutdown settings do not exist: one FAIL says it all.
  if (!facts.service.query_error && !facts.service.registered) {
    return {JudgeService(facts.service), JudgeFirewall(facts.firewall),
            JudgeDataFolder(facts.data_folder), JudgeFreeSpace(facts.free_space),
            JudgeSignature(facts.signature)};
  }
  return {JudgeService(facts.service),          JudgeRecovery(facts.recovery),
          JudgePreShutdown(facts.pre_shutdown), JudgeFirewall(facts.firewall),
          JudgeDataFolder(facts.data_folder),   JudgeFreeSpace(facts.free_space),
          JudgeSignature(facts.signature)};
}

}  // namespace velmora::check
