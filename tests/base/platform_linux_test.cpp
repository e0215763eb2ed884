// The Linux process settings: the allocator's kept memory going back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "support/sanitizers.h"

namespace velmora::platform {
namespace {

long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(PlatformLinux, MemoryThatABurstOfThreadsFreedGoesBack) {
  if (velmora::testing::kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator decides what memory is kept";
  }
  RetainFreedMemory();
  // Like requests on four threads: 30 MiB each, freed, every block below a small one that stays,
  // so that what is freed lies between blocks in use and not at a heap's top. Kept, the freed
  // memory would be 120 MiB, whatever the number of cores.
  struct Case {
    const char* name;
    std::size_t block;
    int blocks;
    bool returned;  // ReturnFreedMemory is called after the burst
  } cases[] = {
      {"bodies of long recordings go back when freed", 30 << 20, 1, false},
      {"blocks that heaps serve go back when returned", 512 << 10, 60, true},
  };
  constexpr int kThreads = 4;
  for (const Case& c : cases) {
    const long long before = ResidentBytes();
    std::vector<std::vector<std::string>> staying(kThreads);
    {
      std::vector<std::jthread> burst;
      for (auto& kept_by_thread : staying) {
        burst.emplace_back([&c, &kept_by_thread] {
          std::vector<std::string> freed;
          for (int b = 0; b < c.blocks; ++b) {
            freed.emplace_back(c.block, 'f');
            kept_by_thread.emplace_back(1000, 's');
          }
        });
      }
    }
    if (c.returned) ReturnFreedMemory();
    const long long kept = ResidentBytes() - before;
    EXPECT_LT(kept, 16 << 20) << c.name << ": kept " << (kept >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace velmora::platform
