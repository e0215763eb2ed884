// The JSON writer on arbitrary names, numbers and times. Whatever the bytes of a patient
// identifier, the listing must be valid JSON (checked by the tests' strict reader, which also
// demands valid UTF-8 in every string once unescaped), must stay HTML-safe, and must read back to
// the identifier with each byte that starts no valid UTF-8 sequence replaced by U+FFFD. Numbers
// must read back to the same double, times to the same reading of the clock.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "service/record_json.h"
#include "support/json_reader.h"

namespace {

using namespace velmora;
using testing::JsonValue;

std::string Repaired(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = testing::Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// Floor division and remainder for the calendar checks below.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days since 1970-01-01 of a proleptic Gregorian date, by counting years, for years 0..9999.
std::int64_t DaysSinceEpoch(int year, int month, int day) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  auto leaps_before = [](std::int64_t y) {  // leap years in [0, y)
    return y <= 0 ? 0 : (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + 1;
  };
  const std::int64_t days_to_year = 365 * static_cast<std::int64_t>(year) + leaps_before(year) -
                                    (365 * 1970 + leaps_before(1970));
  return days_to_year + kBefore[month - 1] + (month > 2 && leap(year) ? 1 : 0) + day - 1;
}

// Reads "yyyy-mm-ddThh:mm:ss[.fraction](Z|±hh:mm)" back into local seconds since the epoch,
// nanoseconds and the offset in minutes; nullopt when the text is not in that exact form.
struct WrittenTime {
  std::int64_t local_seconds;
  std::int32_t nanos;
  std::int32_t offset_minutes;
  bool zulu;
};

std::optional<WrittenTime> ReadWrittenTime(std::string_view t) {
  auto number = [&](std::size_t at, std::size_t width) -> int {
    if (at + width > t.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      value = value * 10 + (t[i] - '0');
    }
    return value;
  };
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  WrittenTime out{DaysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second, 0,
                  0, false};
  std::size_t i = 19;
  if (t[i] == '.') {
    ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 9) {
      out.nanos = out.nanos * 10 + (t[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || t[i - 1] == '0') return std::nullopt;  // no digit, or a trailing zero
    for (std::size_t k = digits; k < 9; ++k) out.nanos *= 10;
  }
  if (i < t.size() && t[i] == 'Z') {
    out.zulu = true;
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const int hours = number(i + 1, 2), minutes = number(i + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || t[i + 3] != ':')
      return std::nullopt;
    out.offset_minutes = (hours * 60 + minutes) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  return out;
}

constexpr std::int64_t kFirstWritable = -62167219200;     // 0000-01-01T00:00:00, local reading
constexpr std::int64_t kPastLastWritable = 253402300800;  // 10000-01-01T00:00:00

// A time is written when its reading in its own offset falls in the years 0000 to 9999 and the
// offset is less than a day either way. Nanoseconds beyond a second carry into the seconds.
struct Normalized {
  __int128 local_seconds;
  std::int32_t nanos;
};

Normalized Normalize(const ZonedTime& time) {
  const std::int64_t carry = FloorDiv(time.nanos, 1'000'000'000);
  return {static_cast<__int128>(time.unix_seconds) + carry + time.offset_seconds,
          static_cast<std::int32_t>(time.nanos - carry * 1'000'000'000)};
}

bool Writable(const ZonedTime& time) {
  const __int128 local = Normalize(time).local_seconds;
  return local >= kFirstWritable && local < kPastLastWritable && time.offset_seconds > -86400 &&
         time.offset_seconds < 86400;
}

// What was written is the same clock reading. An offset that is not whole minutes cannot be
// written in this form; its seconds are dropped from the suffix only.
void CheckTime(const ZonedTime& time, const JsonValue& written) {
  FUZZ_REQUIRE(Writable(time));
  FUZZ_REQUIRE(written.kind == JsonValue::Kind::kString);
  const auto reading = ReadWrittenTime(written.text);
  FUZZ_REQUIRE(reading.has_value());
  const Normalized expected = Normalize(time);
  FUZZ_REQUIRE(reading->local_seconds == expected.local_seconds);
  FUZZ_REQUIRE(reading->nanos == expected.nanos);
  FUZZ_REQUIRE(reading->offset_minutes == time.offset_seconds / 60);
  FUZZ_REQUIRE(reading->zulu == (time.offset_seconds == 0));
}

void CheckListing(const std::string& name, const ZonedTime& record_time,
                  const ZonedTime& file_time) {
  Metadata metadata;
  metadata.FileName = name;
  metadata.PatientName = name;
  metadata.RecordTime = record_time;
  metadata.ModificationTime = file_time;
  const auto listing = EncodeMetadataList(std::vector<Metadata>{metadata});
  if (!listing) {
    FUZZ_REQUIRE(listing.error().message.starts_with("json: cannot write time: "));
    FUZZ_REQUIRE(!Writable(record_time) || !Writable(file_time));
    return;
  }
  const std::string& json = *listing;
  FUZZ_REQUIRE(json.ends_with("\n"));
  // Safe inside an HTML page and a JavaScript string.
  FUZZ_REQUIRE(json.find_first_of("<>&") == std::string::npos);
  FUZZ_REQUIRE(json.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_REQUIRE(json.find("\xE2\x80\xA9") == std::string::npos);

  const auto document = testing::ReadStrictJson(json);
  FUZZ_REQUIRE(document.has_value());
  FUZZ_REQUIRE(document->kind == JsonValue::Kind::kArray && document->items.size() == 1);
  const JsonValue& object = document->items[0];
  FUZZ_REQUIRE(object.kind == JsonValue::Kind::kObject);
  FUZZ_REQUIRE((object.keys == std::vector<std::string>{"fileName", "patientName", "recordTime",
                                                        "modificationTime"}));
  const std::string expected = Repaired(name);
  FUZZ_REQUIRE(object.items[0].kind == JsonValue::Kind::kString);
  FUZZ_REQUIRE(object.items[0].text == expected);
  FUZZ_REQUIRE(object.items[1].kind == JsonValue::Kind::kString);
  FUZZ_REQUIRE(object.items[1].text == expected);
  CheckTime(record_time, object.items[2]);
  CheckTime(file_time, object.items[3]);
}

// Numbers: finite ones read back to the same double, in plain form exactly for zero and
// 1e-6 <= |x| < 1e21; the first non-finite one makes the whole document fail.
void CheckSignal(const std::vector<double>& values) {
  Signal signal;
  signal.II = std::make_shared<const SampleArray>(values);
  const auto encoded = EncodeSignal(signal);
  bool finite = true;
  for (double value : values) finite = finite && std::isfinite(value);
  FUZZ_REQUIRE(encoded.has_value() == finite);
  if (!encoded) {
    FUZZ_REQUIRE(encoded.error().message.starts_with("json: unsupported value: "));
    return;
  }
  const auto document = testing::ReadStrictJson(*encoded);
  FUZZ_REQUIRE(document.has_value());
  FUZZ_REQUIRE(document->kind == JsonValue::Kind::kObject);
  FUZZ_REQUIRE((document->keys == std::vector<std::string>{"I", "II", "III", "aVR", "aVL", "aVF",
                                                           "V1", "V2", "V3", "V4", "V5", "V6"}));
  for (std::size_t i = 0; i < 12; ++i) {
    FUZZ_REQUIRE((document->items[i].kind == JsonValue::Kind::kNull) == (i != 1));
  }
  const JsonValue& array = document->items[1];
  FUZZ_REQUIRE(array.kind == JsonValue::Kind::kArray && array.items.size() == values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const JsonValue& number = array.items[i];
    FUZZ_REQUIRE(number.kind == JsonValue::Kind::kNumber);
    const double back = std::strtod(number.text.c_str(), nullptr);
    FUZZ_REQUIRE(std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(values[i]));
    const double magnitude = std::fabs(values[i]);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    FUZZ_REQUIRE((number.text.find('e') == std::string::npos) == plain);
    // Shortest round trip never needs more than 17 significant digits.
    std::string digits;
    for (char c : number.text.substr(0, number.text.find('e'))) {
      if (c >= '0' && c <= '9' && !(c == '0' && digits.empty())) digits += c;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    FUZZ_REQUIRE(digits.size() <= 17);
  }
}

ZonedTime ConsumeTime(FuzzedDataProvider& input) {
  ZonedTime time;
  if (input.ConsumeBool()) {
    // Near the writable years, so that most of these are written.
    time.unix_seconds = input.ConsumeIntegralInRange<std::int64_t>(kFirstWritable - 200'000,
                                                                   kPastLastWritable + 200'000);
    time.offset_seconds = input.ConsumeIntegralInRange<std::int32_t>(-100'000, 100'000);
  } else {
    time.unix_seconds = input.ConsumeIntegral<std::int64_t>();
    time.offset_seconds = input.ConsumeIntegral<std::int32_t>();
  }
  time.nanos = input.ConsumeIntegral<std::int32_t>();
  return time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The provider takes numbers from the end of the input, so the name is the input's beginning.
  FuzzedDataProvider input(data, size);
  const ZonedTime record_time = ConsumeTime(input);
  const ZonedTime file_time = ConsumeTime(input);
  std::vector<double> values(input.ConsumeIntegralInRange<std::size_t>(0, 600));
  for (double& value : values)
    value = std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
  const std::string name = input.ConsumeRemainingBytesAsString();
  CheckListing(name, record_time, file_time);
  CheckSignal(values);
  return 0;
}
