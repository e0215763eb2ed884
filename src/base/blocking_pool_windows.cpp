#include <windows.h>

#include "base/blocking_pool.h"

namespace velmora {

void BlockingPool::LowerThreadPriority() {
  // Failing to lower it only costs latency, so the result is not checked.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace velmora
