// One line of the set-up check: a step's verdict, the sentence that explains it and, where there is
// one, what to do about it. Every part of the check speaks in these; check_report.h turns them into
// what a person, a monitoring tool or a script reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::check {

struct Verdict {
  enum class Level { kPass, kWarn, kFail } level;
  std::string step;
  std::string text;  // the whole line after "<LEVEL> <step>: ", the fix included
  // What to do, the way `text` ends with it; nothing when the line names no action (every PASS).
  std::optional<std::string> fix = std::nullopt;
  // The facts behind the line could not be read (rights, a system that did not answer): a WARN to
  // a person, who can rerun the check elevated, and UNKNOWN to a monitor, which cannot tell a
  // working installation from a broken one.
  bool unread = false;
};

// A line that says what is wrong, `joiner`, then what to do about it.
inline Verdict WithFix(Verdict::Level level, std::string step, const std::string& finding,
                       std::string_view joiner, std::string fix) {
  std::string text = finding;
  text.append(joiner);
  text += fix;
  return {level, std::move(step), std::move(text), std::move(fix)};
}

// The same line, marked as one whose facts the system would not give.
inline Verdict Unread(Verdict verdict) {
  verdict.unread = true;
  return verdict;
}

}  // namespace velmora::check
