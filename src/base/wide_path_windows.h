// Windows only: text between UTF-8 and the wide strings of the W functions of the Windows API, and
// the system's own words for an error, for Windows code outside platform_windows.cpp, which
// converts its own paths and errors the same way.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::platform {

// A UTF-8 path or name as a wide string, refused as every platform call refuses it (text that is
// not UTF-8, a NUL byte, a device name, an empty path) with ErrorKind::kInvalidName or kNotFound.
Result<std::wstring> WidePath(const std::string& path);

// A W function's text as UTF-8.
std::string NarrowText(std::wstring_view text);

// The system's text for a Win32 error code or an HRESULT, without its closing line break; empty
// when the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace velmora::platform
