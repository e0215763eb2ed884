// The set-up check's lines about the installation: which verdict, and which one-sentence fix, for
// what Windows reported (installation_facts.h). No system calls here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/installation_facts.h"
#include "check/verdict.h"

namespace velmora::check {

// What a day of examinations is assumed to take at least, whatever today's count: 40 resting ECGs
// of about half a megabyte (ten seconds, twelve leads at 500 Hz, written as text).
inline constexpr std::uint64_t kLeastDailyBytes = 40ull * 512 * 1024;
// Free space must hold this many days at the day's rate; less than a week of it fails.
inline constexpr int kDaysOfSpaceWanted = 30;
inline constexpr int kDaysOfSpaceNeeded = 7;

// The free space in the terms of that rule: below `warn_below` a WARN, below `fail_below` a FAIL.
// Nothing when the free space could not be read.
struct FreeSpaceFigures {
  std::uint64_t free_bytes = 0;
  std::uint64_t daily_bytes = 0;  // the day's rate
  std::uint64_t warn_below = 0;
  std::uint64_t fail_below = 0;
};
std::optional<FreeSpaceFigures> MeasureFreeSpace(const FreeSpaceFacts& facts);

// One verdict per step, in the order service, recovery, shutdown, firewall, folder, space,
// signature. The service's own program file names the firewall rule and the signature's subject.
std::vector<Verdict> JudgeInstallation(const InstallationFacts& facts);

}  // namespace velmora::check
