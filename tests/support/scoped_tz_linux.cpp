#include <cstdlib>
#include <ctime>

#include "support/scoped_tz.h"

namespace velmora::testing {

ScopedTz::ScopedTz(const char* tz) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  ::setenv("TZ", tz, 1);
  ::tzset();
}

ScopedTz::~ScopedTz() {
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace velmora::testing
