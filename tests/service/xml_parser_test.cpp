#include "service/xml_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using testing::LogCapture;

std::string MetadataDoc(const std::string& patdata) {
  return "<r><patdata>" + patdata + "</patdata></r>";
}

TEST(DecodeEcgMetadata, MappingRules) {
  struct Case {
    const char* name;
    std::string doc;
    EcgMetadata want;
  } cases[] = {
      {"all three fields",
       "<exam><patdata><id>P1</id></patdata><examdescript><startdatetime><date>20240115</date>"
       "<time>143000000</time></startdatetime></examdescript></exam>",
       {"P1", "20240115", "143000000"}},
      {"prefixed names with declared namespace",
       "<x:r xmlns:x='urn:a'><x:patdata><x:id>P1</x:id></x:patdata></x:r>",
       {"P1", "", ""}},
      {"undeclared prefix", "<r><e:patdata><e:id>P1</e:id></e:patdata></r>", {"P1", "", ""}},
      {"default namespace", "<r xmlns='urn:a'><patdata><id>P1</id></patdata></r>", {"P1", "", ""}},
      {"attributes are not read", "<r><patdata id='P1'><id idx='x'/></patdata></r>", {"", "", ""}},
      {"last occurrence wins", MetadataDoc("<id>P1</id><id>P2</id>"), {"P2", "", ""}},
      {"empty occurrence clears", MetadataDoc("<id>P1</id><id/>"), {"", "", ""}},
      {"repeated parent elements",
       "<r><patdata><id>P1</id></patdata><patdata/></r>",
       {"P1", "", ""}},
      {"id elsewhere is not read",
       "<r><id>X</id><other><patdata><id>Y</id></patdata></other><patdata><x><id>Z</id></x>"
       "</patdata></r>",
       {"", "", ""}},
      {"root name is never compared",
       "<patdata><id>X</id><patdata><id>P1</id></patdata></patdata>",
       {"P1", "", ""}},
      {"names are case-sensitive",
       "<r><PatData><id>X</id></PatData><patdata><ID>Y</ID></patdata></r>",
       {"", "", ""}},
      {"pieces around comments and children are joined",
       MetadataDoc("<id>A<!--c-->B<b>x</b>C<?pi x?>D</id>"),
       {"ABCD", "", ""}},
      {"references and CDATA",
       MetadataDoc("<id>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;<![CDATA[<x>&amp;]]></id>"),
       {"<>&'\"AB<x>&amp;", "", ""}},
      {"nothing trimmed", MetadataDoc("<id> P1\n</id>"), {" P1\n", "", ""}},
      {"line ends normalised", MetadataDoc("<id>a\r\nb\rc</id>"), {"a\nb\nc", "", ""}},
      {"non-ASCII text",
       MetadataDoc("<id>M\xC3\xBCller \xF0\x9F\x92\x93</id>"),
       {"M\xC3\xBCller \xF0\x9F\x92\x93", "", ""}},
      {"bytes after the root are not read",
       MetadataDoc("<id>P1</id>") + "<junk &undefined; <<",
       {"P1", "", ""}},
      {"second root is not read",
       MetadataDoc("<id>P1</id>") + MetadataDoc("<id>P2</id>"),
       {"P1", "", ""}},
      {"empty root", "<r/>trailing", {"", "", ""}},
      {"prolog of every kind",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\n"
       "<!-- a comment with <r> inside --> text & more text <?pi <r>?>\n"
       "<!DOCTYPE r SYSTEM \"r.dtd\" [\n"
       "  <!ELEMENT r ANY> <!-- ] > -->\n"
       "  <!ATTLIST r a CDATA \"]>\">\n"
       "  <?pi ]>?>\n"
       "]>\n" +
           MetadataDoc("<id>P1</id>"),
       {"P1", "", ""}},
      {"encoding in lower case",
       "<?xml version='1.0' encoding='utf-8'?>" + MetadataDoc("<id>P</id>"),
       {"P", "", ""}},
      {"encoding in mixed case",
       "<?xml version='1.0' encoding='uTf-8'?>" + MetadataDoc("<id>P</id>"),
       {"P", "", ""}},
      {"declaration without encoding",
       "<?xml version='1.0'?>" + MetadataDoc("<id>P</id>"),
       {"P", "", ""}},
      {"stylesheet instruction is no declaration",
       "<?xml-stylesheet href='a.xsl' version='2'?>" + MetadataDoc("<id>P</id>"),
       {"P", "", ""}},
  };
  for (const Case& c : cases) {
    auto metadata = DecodeEcgMetadata(c.doc);
    ASSERT_TRUE(metadata.has_value()) << c.name << ": " << metadata.error().message;
    EXPECT_EQ(metadata->PatientId, c.want.PatientId) << c.name;
    EXPECT_EQ(metadata->Date, c.want.Date) << c.name;
    EXPECT_EQ(metadata->Time, c.want.Time) << c.name;
    // The full view reads the same three fields.
    auto ecg = DecodeEcg(c.doc);
    ASSERT_TRUE(ecg.has_value()) << c.name << ": " << ecg.error().message;
    EXPECT_EQ(ecg->PatientId, c.want.PatientId) << c.name;
  }
}

TEST(DecodeEcg, RefusedDocuments) {
  const std::string body = MetadataDoc("<id>P1</id>");
  struct Case {
    const char* name;
    std::string doc;
    const char* message_part;  // part of the decoder's message
  } cases[] = {
      {"empty document", "", "no root element"},
      {"text only", "just text", "no root element"},
      {"declaration only", "<?xml version='1.0'?>", "no root element"},
      {"ISO-8859-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?>" + body, "ISO-8859-1"},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, "UTF-16"},
      {"version 1.1", "<?xml version='1.1'?>" + body, "1.1"},
      {"malformed declaration", "<?xml version?>" + body, "XML declaration"},
      {"unterminated comment", "<!-- " + body, "unterminated comment"},
      {"unterminated doctype", "<!DOCTYPE r [ <!ENTITY a 'x'> " + body, "document type"},
      {"end tag before root", "</x>" + body, "before the root"},
      {"invalid UTF-8 in prolog", "\xC3(" + body, "UTF-8"},
      {"control character in prolog", "\x01" + body, "UTF-8"},
      {"surrogate in prolog", "\xED\xA0\x80" + body, "UTF-8"},
      {"invalid UTF-8 in text", MetadataDoc("<id>\xFF</id>"), "line 1"},
      {"overlong UTF-8 in text", MetadataDoc("<id>\xC0\xAF</id>"), "line 1"},
      {"character outside XML range", MetadataDoc("<id>&#1;</id>"), "line 1"},
      {"undeclared entity", MetadataDoc("<id>&nbsp;</id>"), "undefined entity"},
      {"entity declared in the DTD", "<!DOCTYPE r [<!ENTITY e 'X'>]>" + MetadataDoc("<id>&e;</id>"),
       "undefined entity"},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/hostname'>]>" + MetadataDoc("<id>&e;</id>"),
       "undefined entity"},
      {"nested entity expansion",
       "<!DOCTYPE r [<!ENTITY a 'aaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;'>]>" +
           MetadataDoc("<id>&c;</id>"),
       "undefined entity"},
      {"mismatched tag", "<r><patdata><id>P1</patdata></id></r>", "mismatched tag"},
      {"unclosed root", "<r><patdata><id>P1</id></patdata>", "line 1"},
      {"malformed tag", "<r><patdata <id>P1</id></patdata></r>", "line 1"},
      {"error in a skipped subtree", "<r><x><y></x></y>" + body + "</r>", "mismatched tag"},
      {"doctype inside the root", "<r><!DOCTYPE r></r>", "line 1"},
      {"declaration inside the root", "<r><?xml version='1.0'?></r>", "line 1"},
  };
  for (const Case& c : cases) {
    auto metadata = DecodeEcgMetadata(c.doc);
    ASSERT_FALSE(metadata.has_value()) << c.name;
    EXPECT_NE(metadata.error().message.find(c.message_part), std::string::npos)
        << c.name << ": " << metadata.error().message;
    EXPECT_FALSE(DecodeEcg(c.doc).has_value()) << c.name;
  }
}

TEST(DecodeEcg, ErrorPositionsCountFromTheDocumentStart) {
  auto result = DecodeEcgMetadata("<?xml version='1.0'?>\n<!-- x -->\n<r>\n  <a></b>\n</r>");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "line 4, column 8: mismatched tag");
  result = DecodeEcgMetadata("<!--x--><r><</r>");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message.rfind("line 1, column 13: ", 0), 0u) << result.error().message;
}

// "type[name=data;...]" per wavedata, space-separated.
std::string Describe(const Ecg& ecg) {
  std::string out;
  for (const WaveData& wave : ecg.WaveDataList) {
    if (!out.empty()) out += ' ';
    out += wave.Type + "[";
    for (std::size_t i = 0; i < wave.Leads.size(); ++i) {
      if (i > 0) out += ';';
      out += wave.Leads[i].Name + "=" + wave.Leads[i].Data;
    }
    out += "]";
  }
  return out;
}

TEST(DecodeEcg, WaveDataLists) {
  struct Case {
    const char* name;
    std::string doc;
    std::string want;
  } cases[] = {
      {"one wavedata",
       "<r><eventdata><event><wavedata><type>T</type><channel><name>I</name><data>1,2</data>"
       "</channel><channel><data>3</data><name>II</name></channel></wavedata></event></eventdata></"
       "r>",
       "T[I=1,2;II=3]"},
      {"gathered across eventdata and event in document order",
       "<r><eventdata><event><wavedata><type>A</type></wavedata><wavedata><type>B</type>"
       "</wavedata></event><event><wavedata><type>C</type></wavedata></event></eventdata>"
       "<patdata/><eventdata><event><wavedata><type>D</type></wavedata></event></eventdata></r>",
       "A[] B[] C[] D[]"},
      {"misplaced wavedata and channels are not read",
       "<r><wavedata><type>X</type></wavedata><eventdata><wavedata><type>Y</type></wavedata>"
       "<event><x><wavedata/></x><wavedata><x><channel><name>I</name></channel></x><type>Z</type>"
       "</wavedata></event></eventdata></r>",
       "Z[]"},
      {"channel attributes are not read",
       "<r><eventdata><event><wavedata type='T'><channel name='I' data='1'/></wavedata></event>"
       "</eventdata></r>",
       "[=]"},
      {"last type and data count",
       "<r><eventdata><event><wavedata><type>A</type><type>B</type><channel><name>I</name>"
       "<data>1</data><data>2</data></channel></wavedata></event></eventdata></r>",
       "B[I=2]"},
      {"prefixed",
       "<r><n:eventdata><n:event><n:wavedata><n:type>T</n:type></n:wavedata></n:event>"
       "</n:eventdata></r>",
       "T[]"},
  };
  for (const Case& c : cases) {
    auto ecg = DecodeEcg(c.doc);
    ASSERT_TRUE(ecg.has_value()) << c.name << ": " << ecg.error().message;
    EXPECT_EQ(Describe(*ecg), c.want) << c.name;
  }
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
      EXPECT_EQ(*samples, c.want) << c.name;
    }
  }
  auto nan = xmlDataToSignalLead("NaN,-Inf");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan((*nan)[0]));
  EXPECT_EQ((*nan)[1], -INFINITY);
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
  return lead ? lead->at(0) : -1;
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
         EXPECT_EQ(*r.Signal.I, (std::vector<double>{0.125, -0.037, 0}));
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
         EXPECT_EQ(*r.Signal.I, (std::vector<double>{0.001, 0.002, 0.003, 0.004}));
       }},
      {"augmented leads in lower case are unknown",
       RecordDoc(Channel("I", "1") + Channel("II", "1") + Channel("III", "1") +
                 Channel("aVR", "1") + Channel("aVL", "1") + Channel("aVF", "1") +
                 Channel("V1", "1") + Channel("V2", "1") + Channel("V3", "1") + Channel("V4", "1") +
                 Channel("V5", "1") + Channel("V6", "1")),
       kLeadsError, "", nullptr},
      {"thirteenth known channel", RecordDoc(TwelveChannels({{"II", "7"}})), kLeadsError, "",
       nullptr},
      {"repeated label takes the place of a missing one", RecordDoc([] {
         std::string s = TwelveChannels();
         s.replace(s.find("<name>III</name>"), 16, "<name>II</name>");
         return s;
       }()),
       "", "",
       [](const Record& r) {
         EXPECT_EQ(First(r.Signal.II), 3);  // the later channel's samples
         EXPECT_EQ(r.Signal.III, nullptr);
       }},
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

TEST_F(ParseXmlToRecordFiles, GeneratedDocuments) {
  using testing::EcgDocumentOptions;
  using testing::MakeEcgDocument;
  EcgDocumentOptions twice_v5;
  twice_v5.labels = {"I", "II", "III", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5", "V5"};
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
      {"an unknown label besides the twelve", with_unknown, true},
      {"thirteen known channels", thirteen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = MakeEcgDocument(c.options);
    const std::string path = Write("PAT001-20240115143000000.xml", doc);
    LogCapture log;
    auto record = ParseXmlToRecord(path);
    EXPECT_TRUE(log.Messages().empty());
    if (!c.ok) {
      ASSERT_FALSE(record.has_value());
      EXPECT_EQ(record.error().message, "XML file must contain 12 leads");
      continue;
    }
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(record->Metadata.PatientName, "PAT001");
    EXPECT_EQ(record->Metadata.RecordTime.unix_seconds, 1705329000);

    // Expected arrays: the rhythm channels' texts, later channels replacing earlier ones.
    auto ecg = DecodeEcg(doc);
    ASSERT_TRUE(ecg.has_value());
    ASSERT_EQ(ecg->WaveDataList.size(), 2u);
    std::map<std::string, std::vector<double>> want;
    for (const Lead& lead : ecg->WaveDataList[1].Leads)
      want[lead.Name] = *xmlDataToSignalLead(lead.Data);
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
      EXPECT_EQ(*samples, want[label]) << label;
    }
  }
}

TEST_F(ParseXmlToRecordFiles, TwiceLabelledLeadHoldsTheLaterChannel) {
  testing::EcgDocumentOptions options;
  options.labels = {"I", "II", "III", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5", "V5"};
  const std::string doc = testing::MakeEcgDocument(options);
  auto record = ParseXmlToRecord(Write("a.xml", doc));
  ASSERT_TRUE(record.has_value()) << record.error().message;
  // The generator gives every channel its own noise, so the two V5 channels differ.
  const std::string second_v5 = doc.substr(doc.rfind("<name>V5</name>"));
  const std::size_t data = second_v5.find("<data>") + 6;
  const double first_sample = std::stod(second_v5.substr(data, second_v5.find(',', data) - data));
  EXPECT_EQ((*record->Signal.V5)[0], first_sample / 1000);
  EXPECT_EQ(record->Signal.V6, nullptr);
}

TEST_F(ParseXmlToRecordFiles, FailuresAreLoggedWithThePath) {
  const std::string bad_xml = Write("bad.xml", "<r><patdata></r>");
  const std::string missing = (dir_ / "missing.xml").string();
  struct Case {
    const char* name;
    std::string path;
    std::string log_prefix;
    bool not_found;
  } cases[] = {
      {"missing file", missing, "Can not read file " + missing + ": ", true},
      {"undecodable file", bad_xml, "Can not parse XML in file " + bad_xml + ": ", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto record = ParseXmlToRecord(c.path);
    ASSERT_FALSE(record.has_value()) << c.name;
    EXPECT_EQ(record.error().kind == ErrorKind::kNotFound, c.not_found) << c.name;
    ASSERT_EQ(log.Messages().size(), 1u) << c.name;
    EXPECT_EQ(log.Messages()[0], c.log_prefix + record.error().message) << c.name;
  }
}

}  // namespace
}  // namespace velmora
