#include "service/xml_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/real_file_system.h"
#include "service/number_parser.h"
#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using testing::LogCapture;

std::string MetadataDoc(const std::string& patdata) {
  return "<r><patdata>" + patdata + "</patdata></r>";
}

TEST(ParseXmlToFileName, JoinsTheTextsUnchanged) {
  struct Case {
    const char* name;
    std::string doc;
    std::string want;
  } cases[] = {
      {"generated document", testing::MakeEcgDocument({.seconds = 1}),
       "PAT001-20240115143000000.xml"},
      {"no fields", "<r><eventdata/></r>", "-.xml"},
      {"spaces kept", MetadataDoc("<id> P 1 </id>"), " P 1 -.xml"},
      {"date and time not validated",
       "<r><examdescript><startdatetime><time>x:y</time><date>2024-01</date></startdatetime>"
       "</examdescript></r>",
       "-2024-01x:y.xml"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    auto name = ParseXmlToFileName(c.doc);
    ASSERT_TRUE(name.has_value()) << c.name << ": " << name.error().message;
    EXPECT_EQ(*name, c.want) << c.name;
  }
  EXPECT_TRUE(log.Messages().empty());
}

TEST(ParseXmlToFileName, LogsTheDecoderError) {
  LogCapture log;
  auto name = ParseXmlToFileName("<?xml version='1.0' encoding='ISO-8859-1'?><r/>");
  ASSERT_FALSE(name.has_value());
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0], "Can not parse XML: " + name.error().message);
}

TEST(XmlDataToSignalLead, Conversions) {
  struct Case {
    const char* name;
    const char* data;
    bool ok;
    std::vector<double> want;
  } cases[] = {
      {"commas around", ",,125,-37,0,", true, {0.125, -0.037, 0}},
      {"single", "1e3", true, {1}},
      {"decimals", "1.5,-0.25", true, {0.0015, -0.00025}},
      {"two adjacent commas", "1,,2", false, {}},
      {"space after comma", "1, 2", false, {}},
      {"leading line break", "\n1,2", false, {}},
      {"trailing line break", "1,2\n", false, {}},
      {"empty", "", false, {}},
      {"commas only", ",,,", false, {}},
      {"out of range", "1,1e999", false, {}},
  };
  for (const Case& c : cases) {
    auto samples = xmlDataToSignalLead(c.data);
    ASSERT_EQ(samples.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(samples->Values(), c.want) << c.name;
    }
  }
  auto nan = xmlDataToSignalLead("NaN,-Inf");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan((*nan)[0]));
  EXPECT_EQ((*nan)[1], -INFINITY);
}

// A lead is held in the narrowest form that keeps every sample exactly, and each sample's value is
// the one ParseNumber reads from its text, divided by 1000, whatever the form.
TEST(XmlDataToSignalLead, NarrowestExactForm) {
  enum Form { k16 = 0, k32 = 1, kDouble = 2 };
  struct Case {
    const char* data;
    Form form;
  } cases[] = {
      {"0,1,-1,+7,32767,-32768", k16},
      {",,-037,00,", k16},
      {"1,32768", k32},
      {"-32769,5", k32},
      {"2147483647,-2147483648", k32},
      {"1,2147483648", kDouble},
      {"-2147483649", kDouble},
      {"1,-0", kDouble},  // negative zero is no integer
      {"-00,1", kDouble},
      {"1,2,1.5", kDouble},
      {"1e3,2", kDouble},
      {"1,1_000", kDouble},
      {"1,0x10p0", kDouble},
      {"1234567890123456,1", kDouble},  // beyond the short integers
      {"7,nan", kDouble},
  };
  for (const Case& c : cases) {
    auto samples = xmlDataToSignalLead(c.data);
    ASSERT_TRUE(samples) << c.data << ": " << samples.error().message;
    EXPECT_EQ(static_cast<int>(samples->storage().index()), c.form) << c.data;
    std::string_view rest(c.data);
    rest = rest.substr(rest.find_first_not_of(','));
    rest = rest.substr(0, rest.find_last_not_of(',') + 1);
    std::size_t i = 0;
    for (std::size_t start = 0; start <= rest.size(); ++i) {
      const std::size_t comma = std::min(rest.find(',', start), rest.size());
      auto number = ParseNumber(rest.substr(start, comma - start));
      ASSERT_TRUE(number) << c.data;
      const double want = *number / 1000;
      ASSERT_LT(i, samples->size()) << c.data;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan((*samples)[i])) << c.data;
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*samples)[i]), std::bit_cast<std::uint64_t>(want))
            << c.data << " sample " << i;
      }
      start = comma + 1;
    }
    EXPECT_EQ(i, samples->size()) << c.data;
  }
}

// A minimal document whose first ECG_RHYTHMS wavedata holds `channels`.
std::string RecordDoc(const std::string& channels, const std::string& time = "143000000",
                      const std::string& more_wavedata = "") {
  return "<r><patdata><id>P1</id></patdata><examdescript><startdatetime><date>20240115</date>"
         "<time>" +
         time +
         "</time></startdatetime></examdescript><eventdata><event>"
         "<wavedata><type>ECG_MEDIANS</type><channel><name>I</name><data>x</data></channel>"
         "</wavedata><wavedata><type>ECG_RHYTHMS</type>" +
         channels + "</wavedata>" + more_wavedata + "</event></eventdata></r>";
}

std::string Channel(const std::string& name, const std::string& data) {
  return "<channel><name>" + name + "</name><data>" + data + "</data></channel>";
}

// The twelve labels, each with its position as data, except those in `replace`.
std::string TwelveChannels(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  static const char* const kLabels[] = {"I",  "II", "III", "AVR", "AVL", "AVF",
                                        "V1", "V2", "V3",  "V4",  "V5",  "V6"};
  std::string out;
  for (int i = 0; i < 12; ++i) out += Channel(kLabels[i], std::to_string(i + 1) + "000");
  for (const auto& [name, data] : extra) out += Channel(name, data);
  return out;
}

double First(const LeadSamples& lead) {
  return lead ? (*lead)[0] : -1;
}

TEST(ParseXmlBytesToRecord, SelectionAndCounting) {
  const std::string kLeadsError = "XML file must contain 12 leads";
  const std::string kPath = "records/x.xml";
  struct Case {
    const char* name;
    std::string doc;
    std::string error;       // empty: success
    std::string log_prefix;  // empty: no log line
    std::function<void(const Record&)> check;
  } cases[] = {
      {"twelve in any order",
       RecordDoc(Channel("V6", "6") + Channel("V5", "5") + Channel("V4", "4") + Channel("V3", "3") +
                 Channel("V2", "2") + Channel("V1", "1") + Channel("AVF", "-6") +
                 Channel("AVL", "-5") + Channel("AVR", "-4") + Channel("III", "-3") +
                 Channel("II", "-2") + Channel("I", ",,125,-37,0,")),
       "", "",
       [](const Record& r) {
         EXPECT_EQ(r.Metadata.PatientName, "P1");
         EXPECT_EQ(r.Metadata.RecordTime.unix_seconds, 1705329000);
         EXPECT_EQ(r.Metadata.RecordTime.offset_seconds, 0);
         EXPECT_TRUE(r.Metadata.FileName.empty());
         EXPECT_EQ(r.Metadata.ModificationTime.unix_seconds, 0);
         EXPECT_EQ(r.Signal.I->Values(), (std::vector<double>{0.125, -0.037, 0}));
         EXPECT_EQ(First(r.Signal.AVR), -0.004);
         EXPECT_EQ(First(r.Signal.V6), 0.006);
       }},
      {"normalised line end after pieced data", RecordDoc([] {
         std::string s = TwelveChannels();
         s.replace(s.find("<data>1000</data>"), 17,
                   "<data>1,&#50;<!-- -->,3<![CDATA[,4]]>\r\n</data>");
         return s;
       }()),
       "invalid syntax", "Can not extract signal from file records/x.xml: ", nullptr},
      {"data pieced from references, comments and CDATA", RecordDoc([] {
         std::string s = TwelveChannels();
         s.replace(s.find("<data>1000</data>"), 17, "<data>1,&#50;<!-- -->,3<![CDATA[,4]]></data>");
         return s;
       }()),
       "", "",
       [](const Record& r) {
         EXPECT_EQ(r.Signal.I->Values(), (std::vector<double>{0.001, 0.002, 0.003, 0.004}));
       }},
      {"augmented leads in lower case are unknown",
       RecordDoc(Channel("I", "1") + Channel("II", "1") + Channel("III", "1") +
                 Channel("aVR", "1") + Channel("aVL", "1") + Channel("aVF", "1") +
                 Channel("V1", "1") + Channel("V2", "1") + Channel("V3", "1") + Channel("V4", "1") +
                 Channel("V5", "1") + Channel("V6", "1")),
       kLeadsError, "", nullptr},
      {"thirteenth known channel", RecordDoc(TwelveChannels({{"II", "7"}})), kLeadsError, "",
       nullptr},
      {"unknown labels are skipped unread",
       RecordDoc(TwelveChannels({{"V7", "not numbers"}, {" I", "x"}, {"v1", "x"}}) +
                 "<channel><data>junk</data></channel>"),
       "", "", [](const Record& r) { EXPECT_EQ(First(r.Signal.I), 1); }},
      {"no rhythm wavedata",
       "<r><examdescript><startdatetime><date>20240115</date><time>143000000"
       "</time></startdatetime></examdescript></r>",
       kLeadsError, "", nullptr},
      {"rhythm type compared exactly",
       [] {
         std::string s = RecordDoc(TwelveChannels());
         s.replace(s.find("ECG_RHYTHMS"), 11, "ecg_rhythms");
         return s;
       }(),
       kLeadsError, "", nullptr},
      {"second rhythm wavedata is never read",
       RecordDoc(TwelveChannels(), "143000000",
                 "<wavedata><type>ECG_RHYTHMS</type>" + Channel("I", "bad") + "</wavedata>"),
       "", "", [](const Record& r) { EXPECT_EQ(First(r.Signal.I), 1); }},
      {"only the first rhythm wavedata counts",
       RecordDoc(Channel("I", "1"), "143000000",
                 "<wavedata><type>ECG_RHYTHMS</type>" + TwelveChannels() + "</wavedata>"),
       kLeadsError, "", nullptr},
      {"two adjacent commas", RecordDoc(TwelveChannels({{"V1", "1,,2"}})), "invalid syntax",
       "Can not extract signal from file records/x.xml: ", nullptr},
      {"empty data of a known lead",
       RecordDoc("<channel><name>I</name><data/></channel>" + TwelveChannels()), "invalid syntax",
       "Can not extract signal from file records/x.xml: ", nullptr},
      {"missing data of a known lead", RecordDoc("<channel><name>V3</name></channel>"),
       "invalid syntax", "Can not extract signal from file records/x.xml: ", nullptr},
      {"data out of range", RecordDoc(Channel("I", "1e999")), "out of range",
       "Can not extract signal from file records/x.xml: ", nullptr},
      {"time of six digits", RecordDoc(TwelveChannels(), "143000"), "parsing time",
       "Can not extract record time from file records/x.xml: ", nullptr},
      {"time error comes before signal errors", RecordDoc(Channel("I", "x"), "1430000001"),
       "parsing time", "Can not extract record time from file records/x.xml: ", nullptr},
      {"bytes after the root are not read", RecordDoc(TwelveChannels(), "x") + "<&u;",
       "parsing time", "Can not extract record time from file records/x.xml: ", nullptr},
      {"decoding error comes first", RecordDoc(Channel("I", "x") + "<x>&u;</x>", "x"),
       "undefined entity", "Can not parse XML in file records/x.xml: ", nullptr},
      {"undecodable", "<r>", "line 1", "Can not parse XML in file records/x.xml: ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto record = ParseXmlBytesToRecord(c.doc, kPath);
    if (c.error.empty()) {
      ASSERT_TRUE(record.has_value()) << record.error().message;
      if (c.check) c.check(*record);
    } else {
      ASSERT_FALSE(record.has_value());
      EXPECT_NE(record.error().message.find(c.error), std::string::npos) << record.error().message;
      // Every way a readable document can fail is a parse failure, whichever reader found it.
      EXPECT_EQ(record.error().kind, ErrorKind::kParse);
    }
    if (c.log_prefix.empty()) {
      EXPECT_TRUE(log.Messages().empty());
    } else {
      ASSERT_EQ(log.Messages().size(), 1u);
      EXPECT_EQ(log.Messages()[0], c.log_prefix + record.error().message);
    }
  }
}

class ParseXmlToRecordFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    testing::WriteFile(dir_ / name, content);
    return (dir_ / name).string();
  }

  testing::TempDir dir_;
};

// Whole generated documents, the expected arrays taken from the generator's own samples. A label
// that occurs twice takes the place of a missing lead: it holds the later channel's samples (every
// channel has its own noise, so the two differ) and the missing lead stays absent.
TEST_F(ParseXmlToRecordFiles, GeneratedDocuments) {
  using testing::EcgDocumentOptions;
  EcgDocumentOptions twice_v5;
  twice_v5.labels = {"I", "II", "III", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5", "V5"};
  EcgDocumentOptions twice_ii;
  twice_ii.labels = {"I", "II", "II", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5", "V6"};
  EcgDocumentOptions thirteen;
  thirteen.labels.push_back("II");
  EcgDocumentOptions with_unknown;
  with_unknown.labels.insert(with_unknown.labels.begin() + 3, "aVR");
  with_unknown.seconds = 2;
  with_unknown.rate_hz = 1000;

  struct Case {
    const char* name;
    EcgDocumentOptions options;
    bool ok;
  } cases[] = {
      {"twelve leads", {}, true},
      {"V5 twice and V6 absent", twice_v5, true},
      {"II twice and III absent", twice_ii, true},
      {"an unknown label besides the twelve", with_unknown, true},
      {"thirteen known channels", thirteen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        Write("PAT001-20240115143000000.xml", testing::MakeEcgDocument(c.options));
    LogCapture log;
    std::string read_buffer;
    auto record = ParseXmlToRecord(path, RealFileSystem(), read_buffer);
    EXPECT_TRUE(log.Messages().empty());
    if (!c.ok) {
      ASSERT_FALSE(record.has_value());
      EXPECT_EQ(record.error().message, "XML file must contain 12 leads");
      continue;
    }
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(record->Metadata.PatientName, "PAT001");
    EXPECT_EQ(record->Metadata.RecordTime.unix_seconds, 1705329000);

    // Microvolts to millivolts; a later channel of the same label replaces an earlier one.
    std::map<std::string, std::vector<double>> want;
    const auto channels = testing::RhythmSampleValues(c.options);
    for (std::size_t i = 0; i < channels.size(); ++i) {
      std::vector<double>& samples = want[c.options.labels[i]];
      samples.clear();
      for (long value : channels[i]) samples.push_back(static_cast<double>(value) / 1000);
    }
    const std::pair<const char*, LeadSamples> got[] = {
        {"I", record->Signal.I},     {"II", record->Signal.II},   {"III", record->Signal.III},
        {"AVR", record->Signal.AVR}, {"AVL", record->Signal.AVL}, {"AVF", record->Signal.AVF},
        {"V1", record->Signal.V1},   {"V2", record->Signal.V2},   {"V3", record->Signal.V3},
        {"V4", record->Signal.V4},   {"V5", record->Signal.V5},   {"V6", record->Signal.V6},
    };
    for (const auto& [label, samples] : got) {
      if (!want.contains(label)) {
        EXPECT_EQ(samples, nullptr) << label;
        continue;
      }
      ASSERT_NE(samples, nullptr) << label;
      EXPECT_EQ(samples->size(), static_cast<std::size_t>(c.options.seconds * c.options.rate_hz));
      EXPECT_EQ(samples->Values(), want[label]) << label;
    }
  }
}

TEST_F(ParseXmlToRecordFiles, FailuresAreLoggedWithThePath) {
  const std::string bad_xml = Write("bad.xml", "<r><patdata></r>");
  const std::string missing = (dir_ / "missing.xml").string();
  struct Case {
    const char* name;
    std::string path;
    std::string log_prefix;
    ErrorKind kind;
  } cases[] = {
      {"missing file", missing, "Can not read file " + missing + ": ", ErrorKind::kNotFound},
      {"undecodable file", bad_xml, "Can not parse XML in file " + bad_xml + ": ",
       ErrorKind::kParse},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::string read_buffer = "the previous file's bytes";
    auto record = ParseXmlToRecord(c.path, RealFileSystem(), read_buffer);
    ASSERT_FALSE(record.has_value()) << c.name;
    EXPECT_EQ(record.error().kind, c.kind) << c.name;
    ASSERT_EQ(log.Messages().size(), 1u) << c.name;
    EXPECT_EQ(log.Messages()[0], c.log_prefix + record.error().message) << c.name;
  }
}

}  // namespace
}  // namespace velmora
