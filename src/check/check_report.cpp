#include "check/check_report.h"

#include <cstdio>

#include "base/json_writer.h"

namespace velmora::check {
namespace {

using Level = Verdict::Level;

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPass:
      return "PASS";
    case Level::kWarn:
      return "WARN";
    case Level::kFail:
      return "FAIL";
  }
  return "FAIL";
}

const Verdict* FirstWhere(const CheckReport& report, bool (*matches)(const Verdict&)) {
  for (const Verdict& line : report.lines) {
    if (matches(line)) return &line;
  }
  return nullptr;
}

bool IsFail(const Verdict& line) {
  return line.level == Level::kFail;
}
bool IsUnread(const Verdict& line) {
  return line.unread;
}
bool IsWarn(const Verdict& line) {
  return line.level == Level::kWarn;
}

// The line that decides the status; nothing when every line passed.
const Verdict* Deciding(const CheckReport& report) {
  for (auto* matches : {IsFail, IsUnread, IsWarn}) {
    if (const Verdict* line = FirstWhere(report, matches)) return line;
  }
  return nullptr;
}

std::string Summary(const CheckReport& report) {
  if (report.cannot_run) return *report.cannot_run;
  if (const Verdict* line = Deciding(report)) return line->step + ": " + line->text;
  std::string summary = "all " + std::to_string(report.lines.size()) + " checks passed";
  if (report.figures.records) {
    const int records = *report.figures.records;
    summary += ", " + std::to_string(records) + (records == 1 ? " record" : " records") + " today";
  }
  return summary;
}

double Milliseconds(std::chrono::microseconds time) {
  return static_cast<double>(time.count()) / 1000.0;
}

// Milliseconds to the microsecond, without trailing zeros: "0.812", "3.1", "12".
std::string MillisecondsText(std::chrono::microseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", Milliseconds(time));
  std::string out = text;
  while (out.ends_with('0')) out.pop_back();
  if (out.ends_with('.')) out.pop_back();
  return out;
}

// Whole megabytes (MiB, as the lines count them), rounded to the nearest.
std::string Megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + 512 * 1024) / (1024 * 1024));
}

// label=value[unit];warn;crit;min;max, space-separated. The free space alerts below its thresholds,
// which the plugin range "N:" says.
std::string PerformanceData(const CheckFigures& figures) {
  std::string data;
  auto add = [&data](const std::string& item) {
    if (!data.empty()) data += ' ';
    data += item;
  };
  if (figures.ping) add("ping=" + MillisecondsText(*figures.ping) + "ms;;;");
  if (figures.listing) add("listing=" + MillisecondsText(*figures.listing) + "ms;;;");
  if (figures.records) add("records=" + std::to_string(*figures.records) + ";;;");
  if (figures.free_space) {
    const FreeSpaceFigures& space = *figures.free_space;
    add("free=" + Megabytes(space.free_bytes) + "MB;" + Megabytes(space.warn_below) + ":;" +
        Megabytes(space.fail_below) + ":;0;");
  }
  return data;
}

void NumberOrNull(JsonWriter& json, std::string_view key, std::optional<double> value) {
  json.Key(key);
  if (!value) {
    json.Null();
  } else if (!json.Number(*value)) {
    json.Null();  // not finite: not measured in any sense a script could use
  }
}

}  // namespace

MonitorStatus StatusOf(const CheckReport& report) {
  if (report.cannot_run) return MonitorStatus::kUnknown;
  const Verdict* line = Deciding(report);
  if (line == nullptr) return MonitorStatus::kOk;
  if (line->level == Level::kFail) return MonitorStatus::kCritical;
  if (line->unread) return MonitorStatus::kUnknown;
  return MonitorStatus::kWarning;
}

std::string_view StatusName(MonitorStatus status) {
  switch (status) {
    case MonitorStatus::kOk:
      return "OK";
    case MonitorStatus::kWarning:
      return "WARNING";
    case MonitorStatus::kCritical:
      return "CRITICAL";
    case MonitorStatus::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

std::string LineText(const Verdict& verdict) {
  return std::string(LevelName(verdict.level)) + " " + verdict.step + ": " + verdict.text;
}

std::string MonitorOutput(const CheckReport& report) {
  std::string out =
      "VELMORA " + std::string(StatusName(StatusOf(report))) + " - " + Summary(report);
  if (const std::string data = PerformanceData(report.figures); !data.empty()) {
    out += " | " + data;
  }
  out += '\n';
  for (const Verdict& line : report.lines) out += LineText(line) + '\n';
  return out;
}

std::string JsonReport(const CheckReport& report) {
  const MonitorStatus status = StatusOf(report);
  std::string out;
  JsonWriter json(out);
  json.BeginObject();
  json.Key("status");
  json.Text(StatusName(status));
  json.Key("exitCode");
  (void)json.Number(static_cast<int>(status));
  json.Key("summary");
  json.Text(Summary(report));
  json.Key("lines");
  json.BeginArray();
  for (const Verdict& line : report.lines) {
    json.BeginObject();
    json.Key("name");
    json.Text(line.step);
    json.Key("verdict");
    json.Text(LevelName(line.level));
    json.Key("text");
    json.Text(line.text);
    json.Key("fix");
    if (line.fix) {
      json.Text(*line.fix);
    } else {
      json.Null();
    }
    json.Key("unread");
    json.Bool(line.unread);
    json.EndObject();
  }
  json.EndArray();

  const CheckFigures& figures = report.figures;
  auto milliseconds = [](const std::optional<std::chrono::microseconds>& time) {
    return time ? std::optional<double>(Milliseconds(*time)) : std::nullopt;
  };
  auto space = [&figures](std::uint64_t FreeSpaceFigures::*member) {
    return figures.free_space
               ? std::optional<double>(static_cast<double>((*figures.free_space).*member))
               : std::nullopt;
  };
  json.Key("figures");
  json.BeginObject();
  NumberOrNull(json, "pingMs", milliseconds(figures.ping));
  NumberOrNull(json, "listingMs", milliseconds(figures.listing));
  NumberOrNull(json, "records",
               figures.records ? std::optional<double>(*figures.records) : std::nullopt);
  NumberOrNull(json, "freeBytes", space(&FreeSpaceFigures::free_bytes));
  NumberOrNull(json, "dailyBytes", space(&FreeSpaceFigures::daily_bytes));
  NumberOrNull(json, "freeWarnBelowBytes", space(&FreeSpaceFigures::warn_below));
  NumberOrNull(json, "freeCriticalBelowBytes", space(&FreeSpaceFigures::fail_below));
  json.EndObject();
  json.EndObject();
  out += '\n';
  return out;
}

}  // namespace velmora::check
