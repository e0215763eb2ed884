#include "service/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "service/xml_parser.h"
#include "support/ecg_document.h"

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

LeadSamples Lead(std::vector<double> values) {
  return std::make_shared<const SampleArray>(std::move(values));
}

// A Signal with only the named leads present.
Signal SignalWith(
    std::initializer_list<std::pair<LeadSamples Signal::*, std::vector<double>>> leads) {
  Signal signal;
  for (const auto& [lead, values] : leads) signal.*lead = Lead(values);
  return signal;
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
  // Each number written on its own; the writer places the commas.
  std::string numbers;
  JsonWriter writer(numbers);
  for (double value : values) ASSERT_TRUE(writer.Number(value));
  std::string expected = "{\"I\":[" + numbers;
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

// FNV-1a: a stable digest of a long document, the same on every platform.
std::uint64_t Digest(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// A minimal stored document whose rhythm wavedata holds the twelve leads' data texts in order.
std::string DocumentWithLeads(const std::vector<std::string>& data) {
  static const char* const kLabels[] = {"I",  "II", "III", "AVR", "AVL", "AVF",
                                        "V1", "V2", "V3",  "V4",  "V5",  "V6"};
  std::string channels;
  for (std::size_t i = 0; i < data.size(); ++i) {
    channels += std::string("<channel><name>") + kLabels[i] + "</name><data>" + data[i] +
                "</data></channel>";
  }
  return "<r><patdata><id>P1</id></patdata><examdescript><startdatetime><date>20240115</date>"
         "<time>143000000</time></startdatetime></examdescript><eventdata><event><wavedata>"
         "<type>ECG_RHYTHMS</type>" +
         channels + "</wavedata></event></eventdata></r>";
}

Result<std::string> SignalDocumentOf(const std::string& document) {
  auto record = ParseXmlBytesToRecord(document, "golden.xml");
  if (!record) return std::unexpected(record.error());
  return EncodeSignal(record->Signal);
}

// The signal documents that stored examinations give, pinned byte for byte: how samples are held
// in memory must never show in what the endpoint sends.
TEST(JsonDocument, SignalDocumentsOfStoredExaminationsArePinned) {
  struct Generated {
    const char* name;
    testing::EcgDocumentOptions options;
    std::size_t size;
    std::uint64_t digest;
  } generated[] = {
      {"typical: 10 s at 500 Hz", {}, 371920, 17329795166003222082ull},
      {"short: 1 s at 20 Hz", {.seconds = 1, .rate_hz = 20}, 1530, 6267208012140475921ull},
      {"long: 60 s at 1000 Hz", {.seconds = 60, .rate_hz = 1000}, 4506654, 11462571473267664470ull},
  };
  for (const Generated& g : generated) {
    auto json = SignalDocumentOf(testing::MakeStoredEcgDocument(g.options));
    ASSERT_TRUE(json) << g.name << ": " << json.error().message;
    EXPECT_EQ(json->size(), g.size) << g.name;
    EXPECT_EQ(Digest(*json), g.digest) << g.name;
  }

  auto special = SignalDocumentOf(DocumentWithLeads({
      "32767,-32768,0,+5,-1,-1000,1000,10",
      "32768,-32769,2147483647,-2147483648,7,-7",
      "2147483648,-2147483649,4294967296",
      "-0,1,2",
      "-00,007,+0",
      "1.5,-0.25,1e3,1E-3,.5,5.",
      "0x1p4,0X1.8P1,1_000,0x_1p0",
      "123456789012345,999999999999999,-999999999999999",
      "1234567890123456789,9007199254740993,0.1234567890123456789",
      "0.0005,1e-7,5e-324,1e-400",
      "1e21,1e24,123456789e20,1.7976931348623157e308",
      ",,12,-3,,",
  }));
  ASSERT_TRUE(special) << special.error().message;
  EXPECT_EQ(*special, R"({"I":[32.767,-32.768,0,0.005,-0.001,-1,1,0.01],)"
                      R"("II":[32.768,-32.769,2147483.647,-2147483.648,0.007,-0.007],)"
                      R"("III":[2147483.648,-2147483.649,4294967.296],"aVR":[-0,0.001,0.002],)"
                      R"("aVL":[-0,0.007,0],"aVF":[0.0015,-0.00025,1,0.000001,0.0005,0.005],)"
                      R"("V1":[0.016,0.003,1,0.001],)"
                      R"("V2":[123456789012.345,999999999999.999,-999999999999.999],)"
                      R"("V3":[1234567890123456.8,9007199254740.992,0.00012345678901234567],)"
                      R"("V4":[5e-7,9.999999999999999e-11,0,0],)"
                      R"("V5":[1000000000000000000,1e+21,1.23456789e+25,1.7976931348623156e+305],)"
                      R"("V6":[0.012,-0.003]})"
                      "\n");
}

TEST(JsonDocument, SignalOfStoredNonFiniteSamplesFails) {
  for (const char* data : {"1,NaN", "inf,2", "-Infinity"}) {
    std::vector<std::string> leads(12, "1");
    leads[4] = data;
    auto json = SignalDocumentOf(DocumentWithLeads(leads));
    ASSERT_FALSE(json) << data;
    EXPECT_TRUE(json.error().message.starts_with("json: unsupported value: ")) << data;
  }
}

}  // namespace
}  // namespace velmora
