#include <stdlib.h>
#include <time.h>

#include "support/scoped_tz.h"

namespace velmora::testing {

ScopedTz::ScopedTz(const char* tz) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  ::_putenv_s("TZ", tz);
  ::_tzset();
}

ScopedTz::~ScopedTz() {
  // Without TZ the runtime keeps the test's zone until the next _tzset(): under Wine a _tzset()
  // without TZ loads the system zone's transition dates, and later POSIX zones would keep them.
  ::_putenv_s("TZ", previous_ ? previous_->c_str() : "");
  if (previous_) ::_tzset();
}

}  // namespace velmora::testing
