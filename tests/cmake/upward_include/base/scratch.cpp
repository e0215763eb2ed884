// A per-thread buffer, which the Windows build's runtime would destroy after freeing it.
#include <string>

std::string& Scratch() {
  static thread_local std::string buffer;
  return buffer;
}
