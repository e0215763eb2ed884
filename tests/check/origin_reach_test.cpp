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

TEST(OriginReach, TheOriginAsTheBrowserSendsItDecidesWhetherItIsTheFrontEnds) {
  struct Case {
    const char* url;
    const char* origin;
    bool front_end;
  } cases[] = {
      {"https://velmora.app", "https://velmora.app", true},
      {"HTTPS://Velmora.APP/", "https://velmora.app", true},
      {"https://velmora.app:443/records?x=1", "https://velmora.app", true},
      {"https://test.velmora.app#top", "https://test.velmora.app", true},
      {"http://localhost:5173/", "http://localhost:5173", true},
      {"http://localhost:9000", "http://localhost:9000", true},
      {"http://localhost:80", "http://localhost", false},
      {"https://velmora.app:8443", "https://velmora.app:8443", false},
      {"http://velmora.app", "http://velmora.app", false},
      {"http://localhost:5174", "http://localhost:5174", false},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173", false},
      {"https://foreign.example", "https://foreign.example", false},
      {"https://velmora.app.foreign.example", "https://velmora.app.foreign.example", false},
      {"null", "null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerializedOrigin(c.url), c.origin) << c.url;
    EXPECT_EQ(IsFrontEndOrigin(SerializedOrigin(c.url)), c.front_end) << c.url;
  }
}

TEST(OriginReach, SaysWhatTheBrowsersDoForEachOriginAndPlace) {
  enum class Said { kNothing, kNever, kOnThisComputer, kByAddress, kByPlainName };
  struct Case {
    const char* origin;
    const char* host;
    Said said;
  } cases[] = {
      {"https://velmora.app", "ecg-pc", Said::kByPlainName},
      {"https://velmora.app", "ecg-pc.clinic.example", Said::kByPlainName},
      {"https://velmora.app", "192.168.1", Said::kByPlainName},
      {"https://test.velmora.app", "192.168.1.20", Said::kByAddress},
      {"https://velmora.app", "ECG-PC.LOCAL", Said::kByAddress},
      {"https://velmora.app", "fe80::1", Said::kByAddress},
      {"https://velmora.app", "localhost", Said::kOnThisComputer},
      {"https://velmora.app", "127.0.0.1", Said::kOnThisComputer},
      {"http://localhost:5173", "localhost", Said::kNothing},
      {"http://localhost:9000", "ecg-pc", Said::kNothing},
      // Nothing opens the service to any other origin, on any machine.
      {"https://foreign.example", "localhost", Said::kNever},
      {"https://foreign.example", "192.168.1.20", Said::kNever},
      {"http://localhost:5174", "localhost", Said::kNever},
      {"http://ecg-pc:9000", "ecg-pc", Said::kNever},
      {"null", "ecg-pc", Said::kNever},
  };
  for (const Case& c : cases) {
    const auto verdict = OriginReachVerdict(c.origin, c.host);
    const std::string at = std::string(c.origin) + " -> " + c.host;
    ASSERT_EQ(verdict.has_value(), c.said != Said::kNothing) << at;
    if (!verdict) continue;
    const std::string& text = verdict->text;
    const auto says = [&](std::string_view part) { return text.find(part) != text.npos; };
    EXPECT_EQ(verdict->step, "origin");
    EXPECT_TRUE(text.starts_with("pages from " + std::string(c.origin) + " ")) << text;
    EXPECT_EQ(verdict->level,
              c.said == Said::kNever ? Verdict::Level::kFail : Verdict::Level::kWarn)
        << at;
    // No condition for an origin that nothing opens: no browser, permission or policy.
    EXPECT_EQ(says("browsers withhold every answer from pages of that origin and the service "
                   "refuses their writes, whatever permission or policy is set"),
              c.said == Said::kNever)
        << text;
    for (const char* hint : {"can use the service", "once the browser allows", "AllowedForUrls",
                             "targetAddressSpace"}) {
      if (c.said == Said::kNever) {
        EXPECT_FALSE(says(hint)) << hint << "\n" << text;
      }
    }
    EXPECT_EQ(
        says("only in Edge and Chrome, once the browser allows the site local network access"),
        c.said == Said::kByAddress || c.said == Said::kByPlainName)
        << text;
    EXPECT_EQ(says("Firefox blocks every such call as mixed content"),
              c.said == Said::kByAddress || c.said == Said::kByPlainName)
        << text;
    EXPECT_EQ(says("must pass fetch(url, {targetAddressSpace: 'local'})"),
              c.said == Said::kByPlainName)
        << text;
    EXPECT_EQ(says("Edge and Chrome block a call that passes fetch(url, {targetAddressSpace: "
                   "'local'})"),
              c.said == Said::kOnThisComputer)
        << text;
    if (c.said != Said::kNever) {
      EXPECT_TRUE(says(std::string(" at ") + c.host)) << text;
    }
  }
}

}  // namespace
}  // namespace velmora::check
