#include "service/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(PlainFileName, Cases) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"PAT001-20240115143000000.xml", true},
      {"-.xml", true},
      {".xml", true},
      {" spaced id -20240115143000000.xml", true},
      {"M\xC3\xBCller-20240115143000000.xml", true},
      {"CONSOLE.xml", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.xml", false},
      {"a/b.xml", false},
      {"a\\b.xml", false},
      {"c:x.xml", false},
      // Reserved by Windows: a name stored here could never be held by the Windows service.
      {"a<b.xml", false},
      {"a>b.xml", false},
      {"a\"b.xml", false},
      {"a|b.xml", false},
      {"a?b.xml", false},
      {"a*b.xml", false},
      {"name.", false},
      {"name ", false},
      // Device names follow base/device_name.h; one case shows that the rule applies here.
      {"NUL.-20240115143000000.xml", false},
      {"COM0.xml", false},
      // A NUL byte would cut the path short ("records/\0" is "records/"), and every control
      // character could break or forge the log line that names a refused file.
      {"\0"s, false},
      {"X.xml\0"s, false},
      {"\0X.xml"s, false},
      {"tab\there.xml", false},
      {"line\nbreak.xml", false},
      {"carriage\rreturn.xml", false},
      {"unit\x1Fseparator.xml", false},
      {"delete\x7F.xml", false},
      {"escape\x1B[31m.xml", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << ::testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace velmora
