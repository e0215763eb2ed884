// The operating system's file system. Only the process itself (app/) and the programs around it
// (tests, benchmarks, fuzzers) name it; everything below takes the file system it is given, so that
// no code reaches the real disk when its caller gave it another.
#pragma once

#include "base/file_system.h"

namespace velmora {

// One object for the process, implemented by file_system_linux.cpp or file_system_windows.cpp.
FileSystem& RealFileSystem();

}  // namespace velmora
