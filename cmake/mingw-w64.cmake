# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-thread compiler, whose
# libstdc++ has std::thread and std::mutex). Executables are linked statically so that they import
# only system DLLs, and they run under Wine when CTest runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLET}-windres)

# Only the MinGW sysroot holds target headers and libraries; the host's /usr/include must never be
# searched (glibc headers would shadow the Windows ones). Packages built for the target are found
# through <Package>_DIR, which these modes still honour.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Beast's templates give objects more sections than the default COFF limit allows. GCC 12 at -O2
# warns about overlapping copies inside std::string that cannot happen (GCC bug 105329).
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -Wno-restrict")
# No libstdc++/libgcc/libwinpthread DLLs next to the programs: tests and tools link like the service.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest (and test discovery) start the test programs through Wine, by way of a script that starts
# a program again when Wine failed to start it at all. Debian's wine64 loader is used directly: the
# `wine` wrapper looks for the 32-bit loader first.
find_program(VELMORA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VELMORA_WINE64)
  find_program(VELMORA_WINE64 NAMES wine64 wine)
endif()
if(VELMORA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test-program
                                    ${VELMORA_WINE64})
endif()
