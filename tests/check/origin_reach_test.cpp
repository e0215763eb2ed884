// Which origins can reach the service at which address at all (mixed content).
#include "check/origin_reach.h"

#include <gtest/gtest.h>

namespace velmora::check {
namespace {

TEST(OriginReach, AnHttpsPageReachesPlainHttpOnlyOnItsOwnMachine) {
  struct Case {
    const char* origin;
    const char* host;
    bool blocked;
  } cases[] = {
      {"https://velmora.app", "ecg-pc", true},
      {"https://velmora.app", "192.168.1.20", true},
      {"HTTPS://velmora.app", "ecg-pc", true},
      {"https://velmora.app", "fe80::1", true},
      {"https://velmora.app", "128.0.0.1", true},
      {"https://velmora.app", "127.0.0.1.example", true},
      {"https://velmora.app", "localhost.example", true},
      {"https://velmora.app", "localhost", false},
      {"https://velmora.app", "LocalHost", false},
      {"https://velmora.app", "app.localhost", false},
      {"https://velmora.app", "127.0.0.1", false},
      {"https://velmora.app", "127.1.2.3", false},
      {"https://velmora.app", "::1", false},
      {"https://velmora.app", "[::1]", false},
      {"http://localhost:5173", "ecg-pc", false},
      {"http://ecg-pc:9000", "ecg-pc", false},
  };
  for (const Case& c : cases) {
    const auto obstacle = MixedContentObstacle(c.origin, c.host);
    EXPECT_EQ(obstacle.has_value(), c.blocked) << c.origin << " -> " << c.host;
    if (obstacle) {
      EXPECT_NE(obstacle->find("mixed content"), std::string::npos) << *obstacle;
      EXPECT_NE(obstacle->find(c.host), std::string::npos) << *obstacle;
    }
  }
}

}  // namespace
}  // namespace velmora::check
