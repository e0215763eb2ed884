# Checks what the files of each layer include and where they reach files, so that an include
# against the layering or a file reached around the seam fails `make test` (and the build) instead
# of compiling quietly: every header path is visible to every layer, since all of them include
# from src/.
#
#   cmake -D SOURCE_DIR=<folder holding one folder per layer> -P check_layers.cmake
#
# Each layer folder holds a file layer.rules: one entry a line, '#' starts a comment.
#   - a layer's folder name ("base"): files of this layer may include "<that layer>/...";
#   - an external header prefix in angle brackets ("<boost/"): files of this layer may include
#     headers that start with it. A prefix that some rule file names is refused everywhere else.
# Independently of layers, system headers of one platform (and the project's own *_windows.h and
# *_linux.h) are included only by that platform's files (named *_windows.* or *_linux.*), and
# headers that both platforms have but differ on (<malloc.h>) only by platform files. The real
# file system (base/real_file_system.h) is named only by app/, by the set-up check's process entry
# (check/check_main.cpp, which wires it as app/main.cpp does for the service) and by its own
# implementations (base/file_system_*.cpp): everything below a process takes the file system it
# is given. Files are reached only through that seam: no source includes the standard library's
# file access (<fstream>, <filesystem>), and the calls that open, make, move, remove, list or
# query a path by name (the system's, std::filesystem, the fstreams) appear only in
# base/file_system_*.cpp, but for the exceptions named in `direct_file_calls`. And no source
# declares a thread_local object: MinGW-w64's GCC frees the storage of a thread's thread_local
# objects before it runs their destructors when the thread ends, which corrupts the heap of the
# Windows service.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_layers: SOURCE_DIR must name the source folder")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Prefixes of <...> headers. Those in both lists exist on both platforms, with different contents.
set(windows_headers "windows.h" "win" "ws2" "mstcpip.h" "shlobj.h" "shellapi.h" "softpub.h"
    "netfw.h" "authz.h" "aclapi.h" "sddl.h" "objbase.h" "combaseapi.h" "iphlpapi.h" "io.h"
    "direct.h" "process.h" "malloc.h")
set(linux_headers "unistd.h" "sys/" "fcntl.h" "pthread.h" "dirent.h" "signal.h" "netinet/"
    "arpa/" "netdb.h" "poll.h" "dlfcn.h" "spawn.h" "syslog.h" "pwd.h" "grp.h" "linux/" "malloc.h")
set(real_file_system_header "base/real_file_system.h")
# A call that reaches a file or folder by its path; a member call (acceptor.open) is not one.
set(direct_file_call_regex
    "(^|[^A-Za-z0-9_.>])(CreateFile[AW]?|CreateDirectory[AW]?|RemoveDirectory[AW]?|DeleteFile[AW]?|MoveFile(Ex)?[AW]?|CopyFile[AW]?|FindFirstFile(Ex)?[AW]?|GetFileAttributes(Ex)?[AW]?|SetFileAttributes[AW]?|SetCurrentDirectory[AW]?|fopen|open|openat|mkdir|rmdir|unlink|rename|opendir|stat|statx|lstat|chdir|truncate)[ \t]*\\(|std::(o|i|)fstream|std::filesystem")
# The service's calls outside the seam, as <file>|<call>, each with its reason:
#   app/process_host_windows.cpp|SetCurrentDirectoryW  entering the data folder under the Service
#       Control Manager: the working folder is the process's, not a file's (the folder itself is
#       made through the FileSystem).
set(direct_file_calls "app/process_host_windows.cpp|SetCurrentDirectoryW")
set(file_system_implementation_regex "^base/file_system_(linux|windows)\\.cpp$")
set(real_file_system_namers "^(check/check_main|base/file_system_(linux|windows))\\.cpp$")
set(file_access_headers "fstream" "filesystem")

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(layers "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    list(APPEND layers "${entry}")
  endif()
endforeach()

if(NOT layers)
  message(FATAL_ERROR "check_layers: no layer folders in ${SOURCE_DIR}")
endif()

set(problems "")
set(guarded_externals "")
foreach(layer IN LISTS layers)
  set(rules_file "${SOURCE_DIR}/${layer}/layer.rules")
  if(NOT EXISTS "${rules_file}")
    list(APPEND problems "${layer}/: no layer.rules naming what its files may include")
    continue()
  endif()
  file(STRINGS "${rules_file}" lines)
  set(allowed_layers_${layer} "")
  set(allowed_externals_${layer} "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^<(.+)$")
      list(APPEND allowed_externals_${layer} "${CMAKE_MATCH_1}")
      list(APPEND guarded_externals "${CMAKE_MATCH_1}")
    elseif(line IN_LIST layers)
      list(APPEND allowed_layers_${layer} "${line}")
    else()
      list(APPEND problems "${layer}/layer.rules: \"${line}\" is neither a layer nor <prefix")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES guarded_externals)

# True in `out` when `header` starts with one of the prefixes in the list named `prefixes`.
function(starts_with_any out header prefixes)
  set(${out} FALSE PARENT_SCOPE)
  foreach(prefix IN LISTS ${prefixes})
    string(FIND "${header}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

foreach(layer IN LISTS layers)
  if(NOT EXISTS "${SOURCE_DIR}/${layer}/layer.rules")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" thread_locals REGEX "(^|[^A-Za-z0-9_])thread_local[ \t]")
    if(thread_locals)
      list(APPEND problems "${file}: declares a thread_local object, which MinGW-w64 destroys after freeing it")
    endif()
    if(NOT file MATCHES "${file_system_implementation_regex}")
      file(STRINGS "${SOURCE_DIR}/${file}" calls REGEX "${direct_file_call_regex}")
      foreach(line IN LISTS calls)
        if(line MATCHES "^[ \t]*//")
          continue()
        endif()
        string(REGEX MATCH "${direct_file_call_regex}" call "${line}")
        string(REGEX REPLACE "^[^A-Za-z_]+" "" call "${call}")
        string(REGEX REPLACE "[ \t]*\\($" "" call "${call}")
        if(NOT "${file}|${call}" IN_LIST direct_file_calls)
          list(APPEND problems "${file}: reaches a file with ${call} outside the FileSystem seam")
        endif()
      endforeach()
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header "${CMAKE_MATCH_1}")
        if(header MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST layers
           AND NOT CMAKE_MATCH_1 IN_LIST allowed_layers_${layer})
          string(REPLACE ";" " " allowed "${allowed_layers_${layer}}")
          list(APPEND problems
               "${file}: includes \"${header}\", but ${layer}/ may include only: ${allowed}")
        endif()
        if(header MATCHES "_windows\\.h$" AND NOT file MATCHES "_windows\\.(h|cpp)$")
          list(APPEND problems "${file}: includes \"${header}\" outside a *_windows file")
        elseif(header MATCHES "_linux\\.h$" AND NOT file MATCHES "_linux\\.(h|cpp)$")
          list(APPEND problems "${file}: includes \"${header}\" outside a *_linux file")
        endif()
        if(header STREQUAL real_file_system_header AND NOT layer STREQUAL "app"
           AND NOT file MATCHES "${real_file_system_namers}")
          list(APPEND problems "${file}: includes \"${header}\", which only app/ and the set-up check's entry may name")
        endif()
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        set(header "${CMAKE_MATCH_1}")
        starts_with_any(guarded "${header}" guarded_externals)
        starts_with_any(allowed "${header}" allowed_externals_${layer})
        if(guarded AND NOT allowed)
          list(APPEND problems
               "${file}: includes <${header}>, which ${layer}/layer.rules does not allow")
        endif()
        if(header IN_LIST file_access_headers)
          list(APPEND problems "${file}: includes <${header}>, which reaches files outside the FileSystem seam")
        endif()
        starts_with_any(windows_only "${header}" windows_headers)
        starts_with_any(linux_only "${header}" linux_headers)
        if(windows_only AND linux_only)
          if(NOT file MATCHES "_(windows|linux)\\.(h|cpp)$")
            list(APPEND problems "${file}: includes <${header}> outside a *_windows or *_linux file")
          endif()
        elseif(windows_only AND NOT file MATCHES "_windows\\.(h|cpp)$")
          list(APPEND problems "${file}: includes <${header}> outside a *_windows file")
        elseif(linux_only AND NOT file MATCHES "_linux\\.(h|cpp)$")
          list(APPEND problems "${file}: includes <${header}> outside a *_linux file")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  foreach(problem IN LISTS problems)
    message("${problem}")
  endforeach()
  message(FATAL_ERROR "check_layers: ${count} problem(s): includes against the layering or the platforms, files reached outside the seam, or thread_local objects")
endif()
message(STATUS "check_layers: the includes of ${SOURCE_DIR} follow the layering and the platforms, the service reaches files through its seam, and no thread_local object is declared")
