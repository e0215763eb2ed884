#include "service/file_name.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PlainFileName, Cases) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"PAT001-20240115143000000.xml", true},
      {"-.xml", true},
      {".xml", true},
      {" spaced id -20240115143000000.xml", true},
      {"CONSOLE.xml", true},
      {"COM0.xml", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.xml", false},
      {"a/b.xml", false},
      {"a\\b.xml", false},
      {"c:x.xml", false},
      {"NUL.-20240115143000000.xml", false},
      {"nul", false},
      {"Con.xml", false},
      {"aux.tar.gz", false},
      {"com7.xml", false},
      {"LPT1", false},
      {"name.", false},
      {"name ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << '"' << c.name << '"';
}

}  // namespace
}  // namespace velmora
