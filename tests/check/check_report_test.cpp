// What a monitoring tool and a script read from one run of the check: the status and exit code the
// lines decide, the status line with its performance data, and the JSON document's shape.
#include "check/check_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/json_reader.h"

namespace velmora::check {
namespace {

using namespace std::chrono_literals;
using Level = Verdict::Level;
using testing::JsonValue;

Verdict Pass(const char* step) {
  return {Level::kPass, step, step + std::string(" is fine")};
}
Verdict Warn(const char* step, const char* text) {
  return WithFix(Level::kWarn, step, text, ": ", "do this");
}
Verdict Fail(const char* step, const char* text) {
  return {Level::kFail, step, text};
}
Verdict UnreadLine(const char* step, const char* text) {
  return Unread({Level::kWarn, step, text});
}

CheckFigures Measured() {
  CheckFigures figures;
  figures.ping = 812us;
  figures.listing = 3100us;
  figures.records = 12;
  // 120,000 MB free at 20 MB a day: below 600 MB a WARN, below 140 MB a FAIL.
  figures.free_space = FreeSpaceFigures{.free_bytes = 120000ull << 20,
                                        .daily_bytes = 20ull << 20,
                                        .warn_below = 600ull << 20,
                                        .fail_below = 140ull << 20};
  return figures;
}

CheckReport Report(std::vector<Verdict> lines, CheckFigures figures = {}) {
  CheckReport report;
  report.lines = std::move(lines);
  report.figures = figures;
  return report;
}

CheckReport CannotRun(const char* why) {
  CheckReport report;
  report.cannot_run = why;
  return report;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(CheckReport, TheWorstLineDecidesStatusExitCodeAndFirstLine) {
  constexpr const char* kData =
      " | ping=0.812ms;;; listing=3.1ms;;; records=12;;; free=120000MB;600:;140:;0;";
  struct Case {
    const char* name;
    CheckReport report;
    MonitorStatus status;
    int exit_code;
    std::string first_line;
  } cases[] = {
      {"every line passes", Report({Pass("service"), Pass("ping"), Pass("listing")}, Measured()),
       MonitorStatus::kOk, 0,
       std::string("VELMORA OK - all 3 checks passed, 12 records today") + kData},
      {"one record",
       Report({Pass("ping"), Pass("listing")},
              [] {
                CheckFigures figures;
                figures.ping = 1ms;
                figures.records = 1;
                return figures;
              }()),
       MonitorStatus::kOk, 0,
       "VELMORA OK - all 2 checks passed, 1 record today | ping=1ms;;; records=1;;;"},
      {"the first of two WARN lines",
       Report({Pass("service"), Warn("space", "little room"), Warn("signature", "unsigned"),
               Pass("ping")},
              Measured()),
       MonitorStatus::kWarning, 1,
       std::string("VELMORA WARNING - space: little room: do this") + kData},
      {"a FAIL after a WARN",
       Report({Warn("recovery", "no retry"), Pass("ping"), Fail("listing", "no list")}, Measured()),
       MonitorStatus::kCritical, 2, std::string("VELMORA CRITICAL - listing: no list") + kData},
      {"no answer: nothing measured, no performance data",
       Report({Pass("service"), Fail("ping", "connection refused by 127.0.0.1:8080")}),
       MonitorStatus::kCritical, 2,
       "VELMORA CRITICAL - ping: connection refused by 127.0.0.1:8080"},
      {"facts that could not be read outrank a WARN",
       Report({Warn("firewall", "open to all"), UnreadLine("service", "no rights"), Pass("ping")},
              [] {
                CheckFigures figures;
                figures.ping = 2ms;
                return figures;
              }()),
       MonitorStatus::kUnknown, 3, "VELMORA UNKNOWN - service: no rights | ping=2ms;;;"},
      {"but not a FAIL", Report({UnreadLine("service", "no rights"), Fail("folder", "missing")}),
       MonitorStatus::kCritical, 2, "VELMORA CRITICAL - folder: missing"},
      {"could not run at all", CannotRun("unknown or incomplete argument \"--bogus\""),
       MonitorStatus::kUnknown, 3, "VELMORA UNKNOWN - unknown or incomplete argument \"--bogus\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.report), c.status) << c.name;
    EXPECT_EQ(static_cast<int>(StatusOf(c.report)), c.exit_code) << c.name;
    const std::string output = MonitorOutput(c.report);
    EXPECT_EQ(FirstLine(output), c.first_line) << c.name;
    // Then every line as the interactive check prints it, in order.
    std::string lines;
    for (const Verdict& line : c.report.lines) lines += LineText(line) + "\n";
    EXPECT_EQ(output.substr(output.find('\n') + 1), lines) << c.name;
  }
  EXPECT_EQ(LineText(Warn("space", "little room")), "WARN space: little room: do this");
}

// The keys of an object, in order.
std::vector<std::string> Keys(const JsonValue* value) {
  return value == nullptr ? std::vector<std::string>{"<missing>"} : value->keys;
}

std::string ValueText(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.Find(key);
  if (value == nullptr) return "<missing>";
  switch (value->kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kTrue:
      return "true";
    case JsonValue::Kind::kFalse:
      return "false";
    case JsonValue::Kind::kString:
      return "\"" + value->text + "\"";
    default:
      return value->text;
  }
}

TEST(CheckReport, TheJsonDocumentKeepsOneShape) {
  const std::vector<std::string> kTopKeys = {"status", "exitCode", "summary", "lines", "figures"};
  const std::vector<std::string> kLineKeys = {"name", "verdict", "text", "fix", "unread"};
  const std::vector<std::string> kFigureKeys = {"pingMs",
                                                "listingMs",
                                                "records",
                                                "freeBytes",
                                                "dailyBytes",
                                                "freeWarnBelowBytes",
                                                "freeCriticalBelowBytes"};
  struct Member {
    std::string path;  // "status", "lines.1.fix", "figures.records"
    std::string json;  // the value as written: "\"OK\"", "3", "null", "true"
  };
  struct Case {
    const char* name;
    CheckReport report;
    std::size_t lines;
    std::vector<Member> members;
  } cases[] = {
      {"measured, a WARN with its fix",
       Report({Pass("ping"),
               WithFix(Level::kWarn, "space", "C:\\ProgramData <nearly full>", ": ", "free space")},
              Measured()),
       2,
       {{"status", "\"WARNING\""},
        {"exitCode", "1"},
        {"summary", "\"space: C:\\ProgramData <nearly full>: free space\""},
        {"lines.0.name", "\"ping\""},
        {"lines.0.verdict", "\"PASS\""},
        {"lines.0.fix", "null"},
        {"lines.0.unread", "false"},
        {"lines.1.verdict", "\"WARN\""},
        {"lines.1.text", "\"C:\\ProgramData <nearly full>: free space\""},
        {"lines.1.fix", "\"free space\""},
        {"figures.pingMs", "0.812"},
        {"figures.listingMs", "3.1"},
        {"figures.records", "12"},
        {"figures.freeBytes", std::to_string(120000ull << 20)},
        {"figures.dailyBytes", std::to_string(20ull << 20)},
        {"figures.freeWarnBelowBytes", std::to_string(600ull << 20)},
        {"figures.freeCriticalBelowBytes", std::to_string(140ull << 20)}}},
      {"nothing measured",
       Report({UnreadLine("firewall", "no rights"), Fail("ping", "refused")}),
       2,
       {{"status", "\"CRITICAL\""},
        {"exitCode", "2"},
        {"lines.0.unread", "true"},
        {"lines.1.verdict", "\"FAIL\""},
        {"figures.pingMs", "null"},
        {"figures.records", "null"},
        {"figures.freeBytes", "null"}}},
      {"could not run",
       CannotRun("bad argument"),
       0,
       {{"status", "\"UNKNOWN\""}, {"exitCode", "3"}, {"summary", "\"bad argument\""}}},
  };
  for (const Case& c : cases) {
    const std::string text = JsonReport(c.report);
    const auto document = testing::ReadStrictJson(text);
    ASSERT_TRUE(document) << c.name << ": " << text;
    EXPECT_EQ(document->keys, kTopKeys) << c.name;
    const JsonValue* lines = document->Find("lines");
    ASSERT_NE(lines, nullptr) << c.name;
    ASSERT_EQ(lines->items.size(), c.lines) << c.name;
    for (const JsonValue& line : lines->items) EXPECT_EQ(line.keys, kLineKeys) << c.name;
    EXPECT_EQ(Keys(document->Find("figures")), kFigureKeys) << c.name;
    for (const auto& [path, json] : c.members) {
      // Walk "a.0.b": object members by name, array elements by index.
      const JsonValue* at = &*document;
      std::string key = path;
      for (auto dot = key.find('.'); at != nullptr && dot != std::string::npos;
           dot = key.find('.')) {
        const std::string part = key.substr(0, dot);
        key = key.substr(dot + 1);
        at = std::isdigit(static_cast<unsigned char>(part[0]))
                 ? (std::stoul(part) < at->items.size() ? &at->items[std::stoul(part)] : nullptr)
                 : at->Find(part);
      }
      ASSERT_NE(at, nullptr) << c.name << ": " << path;
      EXPECT_EQ(ValueText(*at, key), json) << c.name << ": " << path;
    }
  }
}

}  // namespace
}  // namespace velmora::check
