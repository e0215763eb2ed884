#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/parallel_for.h"
#include "base/platform.h"

namespace velmora::platform {

void RetainFreedMemory() {
  // Sample arrays of a long recording are a few hundred KiB each: below the mmap threshold they
  // come from the heap, not from fresh mappings. Larger blocks (the bodies and file contents of
  // long recordings) use mmap and go back to the kernel when freed: kept, a burst of such uploads
  // would leave a body's size in every thread heap, as a heap's free top is given back only past
  // the trim threshold. Each heap keeps up to that threshold at its top for the next document;
  // ReturnFreedMemory gives back the rest once the service is idle.
  constexpr int kMmapThreshold = 1 << 20;
  constexpr int kTrimThreshold = 2 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // glibc gives threads up to eight heaps (arenas) per core, and each keeps what its threads
  // freed: with the blocking pool's threads each in a heap of its own, 200 polling front ends took
  // the peak from 0.6 to 1.5 GB. One heap per core still lets every running thread allocate
  // without waiting for another.
  ::mallopt(M_ARENA_MAX, static_cast<int>(ProcessorCount()));
}

void ReturnFreedMemory() {
  // Returns the pages of every free block that lies between blocks in use, in every heap; what
  // is free at a heap's top is already bounded by the trim threshold.
  (void)::malloc_trim(0);
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // without it the usual limit stays: fewer connections
}

namespace {
// The nice value of a lowered thread: +5 gives it about a third of the CPU share of a normal one
// when both want it.
constexpr int kLoweredNice = 5;
}  // namespace

void LowerThreadPriority() {
  // On Linux the nice value is per thread (and inherited by the threads it starts). A thread that
  // already runs lower stays there.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && nice >= kLoweredNice) return;
  (void)::setpriority(PRIO_PROCESS, thread, kLoweredNice);
}

bool ThreadPriorityIsLowered() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 && nice > 0;
}

void ForgetLocalZoneRules() {
  // The C library reads the zone file again when asked to.
  ::tzset();
}

std::int32_t LocalUtcOffset(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

std::int64_t LocalMidnight(std::int64_t year, int month, int day) {
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace velmora::platform
