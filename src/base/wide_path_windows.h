// Windows only: text between UTF-8 and the wide strings of the W functions of the Windows API, and
// the system's own words for an error. The file system (file_system_windows.cpp) converts its
// paths and words its errors with these too; WidePath is defined there, beside the path rules it
// shares.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::platform {

// A UTF-8 path or name as a wide string, refused as every file-system call refuses it (text that is
// not UTF-8, a NUL byte, a device name, an empty path) with ErrorKind::kInvalidName or kNotFound.
Result<std::wstring> WidePath(const std::string& path);

// "<operation> <path>: <system reason>" for the last error of the calling thread, which it leaves
// as it was; a NUL byte in `path` is shown as "\0".
std::string LastErrorMessage(const std::string& operation, const std::string& path);

// A W function's text as UTF-8.
std::string NarrowText(std::wstring_view text);

// The system's text for a Win32 error code or an HRESULT, without its closing line break; empty
// when the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace velmora::platform
