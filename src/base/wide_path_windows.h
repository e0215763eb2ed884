// Windows only: a UTF-8 path or name as the wide string that the W functions of the Windows API
// take, refused as every platform call refuses it (text that is not UTF-8, a NUL byte, a device
// name, an empty path) with ErrorKind::kInvalidName or kNotFound. For Windows code outside
// platform_windows.cpp, which converts its own paths the same way.
#pragma once

#include <string>

#include "base/error.h"

namespace velmora::platform {

Result<std::wstring> WidePath(const std::string& path);

}  // namespace velmora::platform
