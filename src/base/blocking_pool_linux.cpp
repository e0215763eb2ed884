#include <sys/resource.h>
#include <unistd.h>

#include "base/blocking_pool.h"

namespace velmora {

void BlockingPool::LowerThreadPriority() {
  // On Linux the nice value is per thread. +5 gives a thread about a third of the CPU share of a
  // normal one when both want it; threads it starts (a parallel parse) inherit it. Failing to lower
  // it only costs latency, so the result is not checked.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
}

}  // namespace velmora
