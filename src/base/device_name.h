// Windows device names: a file name whose part before the first dot names a device opens that
// device instead of a file ("NUL.xml" is the null device, "com1.txt" the first serial port).
// A portable rule, so that the name check of every platform and the Windows file layer agree.
#pragma once

#include <string_view>

namespace velmora {

// Whether one path component (no slash or backslash in it) names a device: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-9 or LPT0-9 (also with a superscript 1, 2 or 3 in UTF-8, which Windows
// reads as that digit), in any letter case, before the first dot. Spaces and colons after the
// device name count for nothing ("nul .txt", "COM1:").
bool IsWindowsDeviceName(std::string_view component);

}  // namespace velmora
