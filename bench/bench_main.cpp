// Benchmarks run with the allocator set up as the service sets it up at start-up.
#include <benchmark/benchmark.h>

#include "base/platform.h"

int main(int argc, char** argv) {
  velmora::platform::RetainFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
