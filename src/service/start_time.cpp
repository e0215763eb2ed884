#include "service/start_time.h"

#include <string>

#include "base/quote.h"

namespace velmora {
namespace {

constexpr std::string_view kLayout = "yyyymmddhhmmss000";

Error TimeError(std::string_view text, std::string_view reason) {
  std::string message = "parsing time " + QuoteForMessage(text) + " as \"";
  message += kLayout;
  message += "\": ";
  message += reason;
  return Error{std::move(message), ErrorKind::kParse};
}

}  // namespace

Result<ZonedTime> ParseStartTime(std::string_view text) {
  if (text.size() != kLayout.size()) {
    return std::unexpected(TimeError(text, "want exactly 17 characters"));
  }
  const int year = ReadDigits(text, 0, 4);
  const int month = ReadDigits(text, 4, 2);
  const int day = ReadDigits(text, 6, 2);
  const int hour = ReadDigits(text, 8, 2);
  const int minute = ReadDigits(text, 10, 2);
  const int second = ReadDigits(text, 12, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return std::unexpected(TimeError(text, "a digit is expected in the first 14 characters"));
  }
  if (text.substr(14) != "000") {
    return std::unexpected(TimeError(text, "the last three characters must be \"000\""));
  }
  if (month < 1 || month > 12) return std::unexpected(TimeError(text, "month out of range"));
  if (day < 1 || day > DaysInMonth(year, month)) {
    return std::unexpected(TimeError(text, "day out of range"));
  }
  if (hour > 23) return std::unexpected(TimeError(text, "hour out of range"));
  if (minute > 59) return std::unexpected(TimeError(text, "minute out of range"));
  if (second > 59) return std::unexpected(TimeError(text, "second out of range"));
  ZonedTime time;
  time.unix_seconds = UnixSecondsFromCivil({year, month, day, hour, minute, second});
  return time;
}

}  // namespace velmora
