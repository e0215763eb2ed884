// Shared by the fuzz targets: the invariant check that turns a broken rule into a crash libFuzzer
// records, and the one-time set-up every target needs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/log.h"

// Aborts with the failed condition and its place when `condition` is false. Always on, whatever
// NDEBUG says: a fuzz target exists to check these.
#define FUZZ_REQUIRE(condition)                                                              \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace velmora::fuzz {

// Log lines would flood libFuzzer's output (every rejected document logs one) and slow each run.
inline void MuteLog() {
  SetLogDestination(nullptr);
}

inline std::string_view AsText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velmora::fuzz
