#include "http/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velmora::http {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string WriteNumber(double value) {
  std::string out;
  JsonWriter writer(out);
  Status status = writer.Number(value);
  EXPECT_TRUE(status) << status.error().message;
  return out;
}

std::string WriteText(std::string_view text) {
  std::string out;
  JsonWriter(out).Text(text);
  return out;
}

LeadSamples Lead(std::vector<double> values) {
  return std::make_shared<const std::vector<double>>(std::move(values));
}

// A Signal with only the named leads present.
Signal SignalWith(
    std::initializer_list<std::pair<LeadSamples Signal::*, std::vector<double>>> leads) {
  Signal signal;
  for (const auto& [lead, values] : leads) signal.*lead = Lead(values);
  return signal;
}

TEST(JsonNumber, ShortestDigitsPlainOrExponent) {
  struct Case {
    const char* name;
    double value;
    const char* json;
  } cases[] = {
      {"typical sample", 0.125, "0.125"},
      {"negative sample", -0.037, "-0.037"},
      {"integer", 100, "100"},
      {"integer with fraction", 1.2, "1.2"},
      {"mixed", 123456.789, "123456.789"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"smallest plain", 0.000001, "0.000001"},
      {"plain with leading zeros", 0.00001234, "0.00001234"},
      {"largest exponent below plain", 0.00000099, "9.9e-7"},
      {"one digit exponent", 1e-7, "1e-7"},
      {"two digit exponent", 1e-10, "1e-10"},
      {"largest plain", 1e20, "100000000000000000000"},
      {"shortest digits padded with zeros", 1.2345678901234568e20, "123456789012345680000"},
      {"longest plain", -1.2345678901234567e-6, "-0.0000012345678901234567"},
      {"smallest exponent above plain", 1e21, "1e+21"},
      {"exponent with fraction", 1.2e21, "1.2e+21"},
      {"three digit exponent", 1e100, "1e+100"},
      {"2^53", 9007199254740992.0, "9007199254740992"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"most negative double", -std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {"sum that does not round to 0.3", 0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteNumber(c.value), c.json) << c.name;
}

// Arbitrary bit patterns: every finite double must read back exactly, in the form its magnitude
// calls for, and with no leading zero in the exponent.
TEST(JsonNumber, RandomDoublesRoundTrip) {
  std::mt19937_64 random(20240115);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    if (i % 2 == 0)
      bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<std::uint64_t>(1003 + i % 91) << 52);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string json = WriteNumber(value);
    double back = 0;
    const auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), back);
    ASSERT_TRUE(ec == std::errc() && end == json.data() + json.size()) << json;
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << json;
    const double magnitude = std::fabs(value);
    const bool plain = value == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    const std::size_t e = json.find('e');
    ASSERT_EQ(e == std::string::npos, plain) << json;
    if (!plain) {
      ASSERT_TRUE(json[e + 1] == '+' || json[e + 1] == '-') << json;
      ASSERT_NE(json[e + 2], '0') << json;
    }
    ASSERT_EQ(json.find('+') == std::string::npos, plain || json[e + 1] == '-') << json;
  }
}

TEST(JsonNumber, NonFiniteFails) {
  struct Case {
    const char* name;
    double value;
    const char* message;
  } cases[] = {
      {"not a number", kNaN, "json: unsupported value: NaN"},
      {"negative not a number", -kNaN, "json: unsupported value: NaN"},
      {"plus infinity", kInf, "json: unsupported value: +Inf"},
      {"minus infinity", -kInf, "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = JsonWriter(out).Number(c.value);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
  }
}

TEST(JsonText, HtmlSafeEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"empty", "", R"("")"},
      {"printable ascii", "Patient 42 (x/y) ~ok", R"("Patient 42 (x/y) ~ok")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"DEL stands for itself", "a\x7f", "\"a\x7f\""},
      {"two-byte sequence", "M\xc3\xbcller", "\"M\xc3\xbcller\""},
      {"three-byte sequence", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four-byte sequence", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"last before surrogates", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       R"("a\u2028b")"},
      {"paragraph separator", "\xe2\x80\xa9", R"("\u2029")"},
      {"neighbour of the separators", "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"lone continuation byte",
       "a\x80"
       "b",
       R"("a\ufffdb")"},
      {"bytes that never start a sequence", "\xc0\xc1\xf5\xff", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong two-byte", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"overlong four-byte", "\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated at the end", "x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"truncated before ascii", "\xe2\x82<", R"("\ufffd\ufffd\u003c")"},
      {"truncated before valid sequence", "\xf0\x9f\xc3\xa9", "\"\\ufffd\\ufffd\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteText(c.text), c.json) << c.name;
}

TEST(JsonTime, Rfc3339InOwnOffset) {
  constexpr std::int64_t kJan15 = 1705329000;  // 2024-01-15T14:30:00Z
  struct Case {
    const char* name;
    ZonedTime time;
    const char* json;
  } cases[] = {
      {"utc", {kJan15, 0, 0}, R"("2024-01-15T14:30:00Z")"},
      {"fraction trimmed, offset east",
       {kJan15 + 67, 123456700, 5 * 3600},
       R"("2024-01-15T19:31:07.1234567+05:00")"},
      {"half second", {kJan15, 500000000, 0}, R"("2024-01-15T14:30:00.5Z")"},
      {"one nanosecond", {kJan15, 1, 0}, R"("2024-01-15T14:30:00.000000001Z")"},
      {"offset west with minutes",
       {kJan15, 0, -(3 * 3600 + 30 * 60)},
       R"("2024-01-15T11:00:00-03:30")"},
      {"offset seconds not written", {kJan15, 0, 3600 + 30}, R"("2024-01-15T15:30:30+01:00")"},
      {"offset just below a day",
       {kJan15, 0, 23 * 3600 + 59 * 60},
       R"("2024-01-16T14:29:00+23:59")"},
      {"previous day in the west", {kJan15, 0, -15 * 3600}, R"("2024-01-14T23:30:00-15:00")"},
      {"first writable instant", {-62167219200, 0, 0}, R"("0000-01-01T00:00:00Z")"},
      {"last writable second", {253402300799, 999999999, 0}, R"("9999-12-31T23:59:59.999999999Z")"},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = JsonWriter(out).Time(c.time);
    ASSERT_TRUE(status) << c.name << ": " << status.error().message;
    EXPECT_EQ(out, c.json) << c.name;
  }
}

TEST(JsonTime, UnwritableTimesFail) {
  constexpr const char* kYear = "year outside of range [0,9999]";
  constexpr const char* kZone = "timezone hour outside of range [0,23]";
  struct Case {
    const char* name;
    ZonedTime time;
    const char* reason;
  } cases[] = {
      {"year 10000", {253402300800, 0, 0}, kYear},
      {"year 10000 only in its own zone", {253402297200, 0, 3600}, kYear},
      {"year -1", {-62167219201, 0, 0}, kYear},
      {"year -1 only in its own zone", {-62167219200 + 1800, 0, -3600}, kYear},
      {"far future", {std::numeric_limits<std::int64_t>::max(), 999999999, 0}, kYear},
      {"far past", {std::numeric_limits<std::int64_t>::min(), 0, 0}, kYear},
      {"offset of a day east", {1705329000, 0, 24 * 3600}, kZone},
      {"offset of a day west", {1705329000, 0, -24 * 3600}, kZone},
  };
  for (const Case& c : cases) {
    std::string out;
    Status status = JsonWriter(out).Time(c.time);
    ASSERT_FALSE(status) << c.name;
    const std::string& message = status.error().message;
    EXPECT_TRUE(message.starts_with("json: ")) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with(c.reason)) << c.name << ": " << message;
  }
}

Metadata MakeMetadata(std::string file, std::string patient, ZonedTime record, ZonedTime modified) {
  return Metadata{std::move(file), std::move(patient), record, modified};
}

TEST(JsonDocument, MetadataList) {
  const ZonedTime recorded{1705329000, 0, 0};
  const ZonedTime modified{1705329067, 123456700, 5 * 3600};
  struct Case {
    const char* name;
    std::optional<std::vector<Metadata>> list;
    std::string json;
  } cases[] = {
      {"absent list", std::nullopt, "null\n"},
      {"empty list", std::vector<Metadata>{}, "[]\n"},
      {"members in order",
       std::vector<Metadata>{
           MakeMetadata("P1-20240115-143000.xml", "P<1>&\"", recorded, modified),
           MakeMetadata("b.xml", "\xff", recorded, {1705329000, 0, 0}),
       },
       R"([{"fileName":"P1-20240115-143000.xml","patientName":"P\u003c1\u003e\u0026\"",)"
       R"("recordTime":"2024-01-15T14:30:00Z","modificationTime":"2024-01-15T19:31:07.1234567+05:00"},)"
       R"({"fileName":"b.xml","patientName":"\ufffd","recordTime":"2024-01-15T14:30:00Z",)"
       R"("modificationTime":"2024-01-15T14:30:00Z"}])"
       "\n"},
  };
  for (const Case& c : cases) {
    Result<std::string> json = EncodeMetadataList(c.list);
    ASSERT_TRUE(json) << c.name << ": " << json.error().message;
    EXPECT_EQ(*json, c.json) << c.name;
  }
}

TEST(JsonDocument, MetadataListWithUnwritableTimeFailsWhole) {
  const ZonedTime good{1705329000, 0, 0};
  const ZonedTime year10000{253402300800, 0, 0};
  std::vector<Metadata> list = {MakeMetadata("a.xml", "A", good, good),
                                MakeMetadata("b.xml", "B", good, year10000)};
  Result<std::string> json = EncodeMetadataList(list);
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().message.ends_with("year outside of range [0,9999]"))
      << json.error().message;
}

TEST(JsonDocument, SignalKeysOrderAndNullLead) {
  Signal signal;
  LeadSamples* leads[] = {&signal.I,   &signal.II,  &signal.III, &signal.AVR,
                          &signal.AVL, &signal.AVF, &signal.V1,  &signal.V2,
                          &signal.V3,  &signal.V4,  &signal.V5,  &signal.V6};
  for (int k = 0; k < 12; ++k) *leads[k] = Lead({k + 0.125, -37.0 * k / 1000});
  signal.V6 = nullptr;
  signal.V3 = Lead({0, -0.0, 1e-7});
  Result<std::string> json = EncodeSignal(signal);
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(*json, R"({"I":[0.125,-0],"II":[1.125,-0.037],"III":[2.125,-0.074],)"
                   R"("aVR":[3.125,-0.111],"aVL":[4.125,-0.148],"aVF":[5.125,-0.185],)"
                   R"("V1":[6.125,-0.222],"V2":[7.125,-0.259],"V3":[0,-0,1e-7],)"
                   R"("V4":[9.125,-0.333],"V5":[10.125,-0.37],"V6":null})"
                   "\n");
}

// Leads longer than the writer's internal stretch of numbers, with values of every length.
TEST(JsonDocument, LongLeadsMatchSingleNumbers) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  std::uniform_int_distribution<int> sample(-5000, 5000);
  for (int i = 0; i < 5000; ++i) {
    values.push_back(i % 3 == 0
                         ? sample(random) / 1000.0
                         : std::ldexp(static_cast<double>(random() >> 11), sample(random) % 900));
  }
  std::string expected = "{\"I\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) expected += ',';
    expected += WriteNumber(values[i]);
  }
  expected +=
      "],\"II\":[],\"III\":null,\"aVR\":null,\"aVL\":null,\"aVF\":null,\"V1\":null,"
      "\"V2\":null,\"V3\":null,\"V4\":null,\"V5\":null,\"V6\":[0.5]}\n";
  Signal signal;
  signal.I = Lead(values);
  signal.II = Lead({});
  signal.V6 = Lead({0.5});
  Result<std::string> json = EncodeSignal(signal);
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(*json, expected);
  EXPECT_EQ(json->find('\n'), json->size() - 1);
}

TEST(JsonDocument, SignalFirstNonFiniteInWritingOrderDecides) {
  std::vector<double> long_lead(3000, 0.25);
  long_lead[2900] = -kInf;
  long_lead[2950] = kNaN;
  struct Case {
    const char* name;
    Signal signal;
    const char* message;
  } cases[] = {
      {"NaN in lead II", SignalWith({{&Signal::I, {1}}, {&Signal::II, {0.5, kNaN}}}),
       "json: unsupported value: NaN"},
      {"+Inf in I before NaN in V6", SignalWith({{&Signal::I, {kInf}}, {&Signal::V6, {kNaN}}}),
       "json: unsupported value: +Inf"},
      {"order within one lead", SignalWith({{&Signal::AVF, {1, -kInf, kNaN}}}),
       "json: unsupported value: -Inf"},
      {"late in a long lead", SignalWith({{&Signal::V1, long_lead}, {&Signal::V2, {kNaN}}}),
       "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    Result<std::string> json = EncodeSignal(c.signal);
    ASSERT_FALSE(json) << c.name;
    EXPECT_EQ(json.error().message, c.message) << c.name;
  }
}

TEST(JsonResponse, SuccessAndFailure) {
  const std::string document = "[]\n";
  struct Case {
    const char* name;
    Result<std::string> document;
    int status;
    const char* content_type;
    std::string body;
  } cases[] = {
      {"document", document, 200, "application/json", "[]\n"},
      {"writer error", std::unexpected(Error{"json: unsupported value: NaN"}), 500,
       "text/plain; charset=utf-8", "json: unsupported value: NaN\n"},
  };
  for (Case& c : cases) {
    for (bool moved : {false, true}) {
      Response response;
      response.Set("Access-Control-Allow-Origin", "http://localhost:5173");
      response.Add("Vary", "Origin");
      response.Add("Vary", "Access-Control-Request-Method");
      response.Set("Content-Type", "text/html");
      Result<std::string> copy = c.document;
      if (moved) {
        WriteJsonResponse(response, std::move(copy));
      } else {
        WriteJsonResponse(response, copy);
      }
      const std::string label = std::string(c.name) + (moved ? " (moved)" : " (copied)");
      EXPECT_EQ(response.status, c.status) << label;
      EXPECT_EQ(response.Body(), c.body) << label;
      int content_types = 0, varies = 0;
      for (const Field& field : response.fields) {
        content_types += FieldNameEquals(field.name, "Content-Type");
        varies += FieldNameEquals(field.name, "Vary");
      }
      EXPECT_EQ(content_types, 1) << label;
      EXPECT_EQ(varies, 2) << label;
      ASSERT_NE(response.Find("Content-Type"), nullptr) << label;
      EXPECT_EQ(*response.Find("Content-Type"), c.content_type) << label;
      ASSERT_NE(response.Find("Access-Control-Allow-Origin"), nullptr) << label;
      EXPECT_EQ(*response.Find("Access-Control-Allow-Origin"), "http://localhost:5173") << label;
      EXPECT_EQ(response.Find("X-Content-Type-Options") != nullptr, c.status == 500) << label;
    }
  }
}

TEST(JsonResponse, SharedDocument) {
  struct Case {
    const char* name;
    std::shared_ptr<const std::string> document;
    std::string body;
    bool shared;
  } cases[] = {
      {"cached encoding", std::make_shared<const std::string>("{\"I\":null}\n"), "{\"I\":null}\n",
       true},
      {"no document", nullptr, "null\n", false},
  };
  for (const Case& c : cases) {
    Response response;
    response.Set("Access-Control-Allow-Origin", "http://localhost:9000");
    response.body = "stale";
    WriteJsonResponse(response, c.document);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.Body(), c.body) << c.name;
    EXPECT_EQ(response.shared_body.get(), c.shared ? c.document.get() : nullptr) << c.name;
    ASSERT_NE(response.Find("Content-Type"), nullptr) << c.name;
    EXPECT_EQ(*response.Find("Content-Type"), "application/json") << c.name;
    EXPECT_NE(response.Find("Access-Control-Allow-Origin"), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace velmora::http
