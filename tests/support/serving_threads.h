// How many threads serve the sockets of the servers that the tests start in-process: 2, or the
// number in VELMORA_TEST_SERVING_THREADS, so that the whole suite can run with few serving
// threads and with many whatever the machine (the service itself takes one per core and reads no
// environment).
#pragma once

#include <cstdlib>

namespace velmora::testing {

inline int ServingThreads() {
  const char* forced = std::getenv("VELMORA_TEST_SERVING_THREADS");
  return forced != nullptr && std::atoi(forced) > 0 ? std::atoi(forced) : 2;
}

}  // namespace velmora::testing
