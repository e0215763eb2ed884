#include "base/device_name.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The one rule for device names: the plain-file-name check and the Windows file layer both use it.
TEST(WindowsDeviceName, Cases) {
  struct Case {
    const char* component;
    bool device;
  } cases[] = {
      {"NUL", true},
      {"nul.xml", true},
      {"Con.txt", true},
      {"PRN", true},
      {"aux.tar.gz", true},
      {"CONIN$", true},
      {"conout$.log", true},
      {"COM0.xml", true},
      {"com1.xml", true},
      {"COM9", true},
      {"LPT0", true},
      {"lpt9.xml", true},
      {"COM\xC2\xB9.xml", true},  // superscript one
      {"LPT\xC2\xB3", true},      // superscript three
      {"aux .xml", true},         // spaces between the name and the extension count for nothing
      {"COM1:", true},
      {"NUL.-20240115143000000.xml", true},
      {"", false},
      {"NULL.xml", false},
      {"CONSOLE.xml", false},
      {"CON-20240115143000000.xml", false},
      {"COM10.xml", false},
      {"COMA.xml", false},
      {"COM\xC2\xB4.xml", false},  // an acute accent, not a superscript digit
      {"xNUL", false},
      {".NUL", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWindowsDeviceName(c.component), c.device) << '"' << c.component << '"';
  }
}

}  // namespace
}  // namespace velmora
