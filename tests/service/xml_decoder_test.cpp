#include "service/xml_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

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
    out += wave.Type;
    out += '[';
    for (std::size_t i = 0; i < wave.Leads.size(); ++i) {
      if (i > 0) out += ';';
      out += wave.Leads[i].Name;
      out += '=';
      out += wave.Leads[i].Data;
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

}  // namespace
}  // namespace velmora
