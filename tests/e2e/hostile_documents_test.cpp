// Uploads built to hurt the service: entity bombs, external and parameter entities, very deep
// nesting, malformed bytes and names that would escape records/ or open a Windows device. Each is
// answered over HTTP with a 500 and its reason, stores nothing, and the service goes on serving.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/ecg_document.h"
#include "support/test_server.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A small device document as stored (first "<" to last ">"), with `prolog` placed after the XML
// declaration and `inside_root` as the root's first child.
std::string Document(const std::string& patient, std::string_view prolog = {},
                     std::string_view inside_root = {}) {
  std::string document = testing::MakeStoredEcgDocument(
      testing::EcgDocumentOptions{.patient_id = patient, .seconds = 1, .rate_hz = 20});
  document.insert(document.find('>', document.find("<ecgexam")) + 1, inside_root);
  document.insert(kDeclaration.size(), prolog);
  return document;
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The classic exponential bomb: lol9 expands to 10^9 copies of "lol".
std::string BillionLaughs() {
  std::string dtd = "<!DOCTYPE ecgexam [\n<!ENTITY lol \"lol\">\n";
  for (int level = 1; level <= 9; ++level) {
    dtd += "<!ENTITY lol" + std::to_string(level) + " \"";
    dtd += Repeat("&lol" + (level == 1 ? std::string() : std::to_string(level - 1)) + ";", 10);
    dtd += "\">\n";
  }
  return dtd + "]>\n";
}

struct Refused {
  const char* name;
  std::string body;
  std::string reason;  // found in the reply's text
};

TEST(HostileDocuments, AreRefusedWithTheirReasonAndStoreNothing) {
  const std::string kDeep = Repeat("<x>", 100000);
  const Refused cases[] = {
      {"billion laughs", Document("&lol9;", BillionLaughs()), "undefined entity"},
      {"quadratic blow-up",
       Document(Repeat("&a;", 50000),
                "<!DOCTYPE ecgexam [<!ENTITY a \"" + Repeat("x", 50000) + "\">]>"),
       "undefined entity"},
      {"external entity",
       Document("&passwd;", "<!DOCTYPE ecgexam [<!ENTITY passwd SYSTEM \"file:///etc/passwd\">]>"),
       "undefined entity"},
      {"external subset and parameter entities",
       Document("&id;",
                "<!DOCTYPE ecgexam SYSTEM \"file:///etc/passwd\" [\n"
                "  <!ENTITY % remote SYSTEM \"file:///etc/passwd\"> %remote;\n"
                "  <!ENTITY % declare \"<!ENTITY id 'P'>\"> %declare;\n]>"),
       "undefined entity"},
      {"document type declaration inside the root",
       Document("P", "", "<!DOCTYPE ecgexam [<!ENTITY id \"P\">]>"),
       "line 3, column 32: not well-formed (invalid token)"},
      {"unterminated document type declaration",
       Document("P", "<!DOCTYPE ecgexam [<!ENTITY a \"]>"),
       "unterminated document type declaration"},
      {"100000 nested elements", Document("P", "", kDeep + Repeat("</x>", 100000)),
       "line 3, column 3030: elements nested more than 1000 deep"},
      {"100000 nested elements in the identifier", Document("P" + kDeep + Repeat("</x>", 100000)),
       "elements nested more than 1000 deep"},
      {"100000 elements open at the end", std::string(kDeclaration) + "<ecgexam>" + kDeep,
       "elements nested more than 1000 deep"},
      {"empty element one level too deep",
       Document("P", "", Repeat("<x>", 999) + "<y/>" + Repeat("</x>", 999)),
       "elements nested more than 1000 deep"},
      {"elements left open", Document("P", "", Repeat("<x>", 10)), "mismatched tag"},
      {"invalid UTF-8 byte", Document("P\xFF"), "not well-formed (invalid token)"},
      {"overlong slash", Document("..\xC0\xAFx"), "not well-formed (invalid token)"},
      {"UTF-16 surrogate", Document("P\xED\xA0\x80"), "not well-formed (invalid token)"},
      {"truncated sequence", Document("P\xE2\x82"), "not well-formed (invalid token)"},
      {"invalid UTF-8 before the root", Document("P", "<!-- \xC3\x28 -->"), "invalid UTF-8"},
      {"NUL byte", Document(std::string("P\0Q", 3)), "not well-formed (invalid token)"},
      {"NUL byte before the root", Document("P", std::string("<!-- \0 -->", 10)), "invalid UTF-8"},
      {"reference to NUL", Document("P&#0;"), "reference to invalid character number"},
      {"control character", Document("P\x01"), "not well-formed (invalid token)"},
      {"declared UTF-16",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + Document("P").substr(kDeclaration.size()),
       "encoding \"UTF-16\" is not supported"},
      {"parent folder", Document("../outside"), "not a plain file name"},
      {"slash as a reference", Document("..&#47;outside"), "not a plain file name"},
      {"backslash", Document("..\\outside"), "not a plain file name"},
      {"backslash as a reference", Document("..&#x5C;outside"), "not a plain file name"},
      {"colon", Document("C:outside"), "not a plain file name"},
      {"slash in the date", Document("P").replace(Document("P").find("20240115"), 8, "../../.."),
       "not a plain file name"},
      {"device NUL.", Document("NUL."), "not a plain file name"},
      {"device con", Document("con.P"), "not a plain file name"},
      {"device Com1", Document("Com1.P"), "not a plain file name"},
      {"device lpt9.x", Document("lpt9.x"), "not a plain file name"},
      {"device with superscript digit", Document("COM\xC2\xB9.P"), "not a plain file name"},
      {"device with trailing spaces", Document("aux  .P"), "not a plain file name"},
      {"line feed in the identifier", Document("P\n2024/01/15 forged"), "not a plain file name"},
      {"carriage return as a reference", Document("P&#13;Q"), "not a plain file name"},
      {"tab in the identifier", Document("P\tQ"), "not a plain file name"},
      {"delete character", Document("P\x7FQ"), "not a plain file name"},
      {"name too long", Document(Repeat("P", 300)), "records"},
  };
  testing::TestServer server;
  auto client = server.Connect();
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = client.Request("POST", "/SCS/SCSServlet", {{"Content-Type", "text/xml"}}, c.body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
    EXPECT_TRUE(reply.body.ends_with("\n"));
    EXPECT_LT(reply.body.size(), 1024u);  // the reason, not an echo of the document
    EXPECT_TRUE(fs::is_empty(server.dir() / "records"));
  }
  EXPECT_EQ(client.Request("GET", "/ping").body, "pong");
  EXPECT_EQ(client.Request("GET", "/records").body, "null\n");
  EXPECT_FALSE(fs::exists(server.dir() / "outside"));
  EXPECT_TRUE(fs::is_empty(server.dir() / "archive"));
}

// Hostile-looking documents that are well-formed examinations: stored byte for byte, listed, and
// nothing named by their declarations is ever read.
TEST(HostileDocuments, WellFormedOnesAreStoredUnchangedAndListed) {
  struct Case {
    const char* name;
    std::string body;
    std::string file_name;
  } cases[] = {
      {"unused external subset",
       Document("EXT", "<!DOCTYPE ecgexam SYSTEM \"file:///etc/passwd\">"),
       testing::StoredFileName("EXT")},
      {"unused entity bomb", Document("BOMB", BillionLaughs()), testing::StoredFileName("BOMB")},
      {"elements nested 1000 deep, the root included",
       Document("DEEP", "", Repeat("<x>", 998) + "<y/>" + Repeat("</x>", 998)),
       testing::StoredFileName("DEEP")},
      {"a comment of 4 MiB before the identifier",
       Document("LONG-COMMENT", "", "<!--" + std::string(4 << 20, 'c') + "-->"),
       testing::StoredFileName("LONG-COMMENT")},
      {"an attribute value of 4 MiB before the identifier",
       Document("LONG-ATTRIBUTE", "", "<x a='" + std::string(4 << 20, 'a') + "'/>"),
       testing::StoredFileName("LONG-ATTRIBUTE")},
      {"elements inside the identifier",
       Document("IN" + Repeat("<x>", 100) + "-" + Repeat("</x>", 100) + "SIDE"),
       testing::StoredFileName("INSIDE")},
  };
  testing::TestServer server;
  auto client = server.Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = client.Request("POST", "/SCS/SCSServlet", {}, c.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(ReadFile(server.dir() / "records" / c.file_name) == c.body);
  }
  const std::string listing = client.Request("GET", "/records").body;
  for (const Case& c : cases) {
    EXPECT_NE(listing.find("\"fileName\":\"" + c.file_name + "\""), std::string::npos) << c.name;
  }
  EXPECT_EQ(listing.find("root:"), std::string::npos);  // nothing of /etc/passwd
}

}  // namespace
}  // namespace velmora
