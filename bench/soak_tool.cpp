// Load and soak driver for a service that is already listening on loopback (127.0.0.1).
//
//   soak_tool idle [--connections N] [--requests R] [--fresh F]
//     /ping latency alone and beside N idle keep-alive connections (soak_idle.cpp).
//   soak_tool mix --workdir DIR [--clients C] [--seconds D]
//     C clients upload, re-upload, list, delete and fetch signals for D seconds; then the service's
//     folders under DIR are checked against what was uploaded (soak_mix.cpp).
//   soak_tool loaded-ping --workdir DIR [--documents N] [--listings L] [--uploads U] [--seconds D]
//     /ping latency alone, then for D seconds while L listings parse N cold documents and U clients
//     upload 8 MiB documents (soak_loaded_ping.cpp).
//   soak_tool memory --pid PID [--burst B] [--connections N]
//     the service's resident memory after one 30 MiB upload, during and after two bursts of B (15)
//     concurrent ones, and beside N (200) idle connections that each sent a 1000 KiB target
//     (soak_memory.cpp).
//   Every mode also takes [--port P] [--timeout S].
//
// Every request has a deadline (--timeout, 30 s): a request that misses it counts as a failure,
// so a stuck service ends the run instead of hanging it. Exits 0 when every check passed, 1 on
// any failure, 2 on bad arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "soak_common.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: soak_tool idle [--connections N] [--requests R] [--fresh F]\n"
               "       soak_tool mix --workdir DIR [--clients C] [--seconds D]\n"
               "       soak_tool loaded-ping --workdir DIR [--documents N] [--listings L] "
               "[--uploads U] [--seconds D]\n"
               "       soak_tool memory --pid PID [--burst B] [--connections N]\n"
               "       (each also takes [--port P] [--timeout S])\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using velmora::soak::Options;
  Options options;
  if (argc < 2) return Usage();
  options.mode = argv[1];
  if (options.mode == "memory") options.connections = 200;  // each holds a 1000 KiB head
  if (argc % 2 != 0) return Usage();                        // a flag without its value
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--workdir" || flag == "--pid") {
      (flag == "--pid" ? options.pid : options.workdir) = value;
      continue;
    }
    char* rest = nullptr;
    const long number = std::strtol(value, &rest, 10);
    if (*rest != '\0' || number < 0 || number > 1'000'000) return Usage();
    const int n = static_cast<int>(number);
    if (flag == "--connections")
      options.connections = n;
    else if (flag == "--requests")
      options.requests = n;
    else if (flag == "--fresh")
      options.fresh = n;
    else if (flag == "--clients")
      options.clients = std::max(1, n);
    else if (flag == "--seconds")
      options.seconds = n;
    else if (flag == "--documents")
      options.documents = n;
    else if (flag == "--listings")
      options.listings = std::max(1, n);
    else if (flag == "--uploads")
      options.uploads = n;
    else if (flag == "--burst")
      options.burst = std::max(1, n);
    else if (flag == "--port")
      options.port = static_cast<unsigned short>(n);
    else if (flag == "--timeout")
      options.timeout_seconds = std::max(1, n);
    else
      return Usage();
  }
  if (options.mode == "idle") return velmora::soak::RunIdle(options);
  if (options.mode == "mix") return velmora::soak::RunMix(options);
  if (options.mode == "loaded-ping") return velmora::soak::RunLoadedPing(options);
  if (options.mode == "memory") return velmora::soak::RunMemory(options);
  return Usage();
}
