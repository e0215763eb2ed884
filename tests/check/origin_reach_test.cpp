// Which origins meet which browser obstacles on the way to the service at which address.
#include "check/origin_reach.h"

#include <gtest/gtest.h>

namespace velmora::check {
namespace {

TEST(OriginReach, NamesTheMachineItselfOnlyByItsLoopbackNames) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"app.localhost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"[::1]", true},
      {"ecg-pc", false},
      {"192.168.1.20", false},
      {"fe80::1", false},
      {"128.0.0.1", false},
      {"127.0.0.1.example", false},
      {"localhost.example", false},
      {"127.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(OriginReach, OnlyAnHttpsPageFromElsewhereIsAHostedOrigin) {
  struct Case {
    const char* origin;
    bool hosted;
  } cases[] = {
      {"https://velmora.app", true},      {"HTTPS://Velmora.app", true},
      {"https://velmora.app:8443", true}, {"http://localhost:5173", false},
      {"https://localhost:5173", false},  {"https://[::1]:9000", false},
      {"http://ecg-pc:9000", false},      {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostedOrigin(c.origin), c.hosted) << c.origin;
}

TEST(OriginReach, FromAnotherMachineNamesEachBrowsersConditions) {
  struct Case {
    const char* origin;
    const char* host;
    bool conditions;
    bool plain_name;  // the front end must pass targetAddressSpace
  } cases[] = {
      {"https://velmora.app", "ecg-pc", true, true},
      {"https://velmora.app", "ecg-pc.clinic.example", true, true},
      {"https://velmora.app", "192.168.1.20", true, false},
      {"https://velmora.app", "ecg-pc.local", true, false},
      {"https://velmora.app", "ECG-PC.LOCAL", true, false},
      {"https://velmora.app", "fe80::1", true, false},
      {"https://velmora.app", "192.168.1", true, true},
      {"https://velmora.app", "localhost", false, false},
      {"https://velmora.app", "127.0.0.1", false, false},
      {"http://localhost:5173", "ecg-pc", false, false},
      {"http://ecg-pc:9000", "ecg-pc", false, false},
  };
  for (const Case& c : cases) {
    const auto conditions = RemoteReachConditions(c.origin, c.host);
    ASSERT_EQ(conditions.has_value(), c.conditions) << c.origin << " -> " << c.host;
    if (!conditions) continue;
    for (const char* part : {"only in Edge and Chrome", "local network access",
                             "Firefox blocks every such call as mixed content"}) {
      EXPECT_NE(conditions->find(part), std::string::npos) << part << "\n" << *conditions;
    }
    EXPECT_NE(conditions->find(c.host), std::string::npos) << *conditions;
    EXPECT_EQ(conditions->find("must pass fetch(url, {targetAddressSpace: 'local'})") !=
                  std::string::npos,
              c.plain_name)
        << *conditions;
  }
}

}  // namespace
}  // namespace velmora::check
