// Which names the service may use as a file in records/ or archive/.
#pragma once

#include <string_view>

namespace velmora {

// A plain file name is non-empty, neither "." nor "..", and holds no slash, backslash or colon.
// Names that Windows would not store as an ordinary file are refused too, on every platform, so
// that stored examinations stay portable: a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 and
// COM/LPT with a superscript 1-3, in any letter case) before the first dot, with or without spaces
// after it, and a trailing dot or space, which Windows drops silently.
bool IsPlainFileName(std::string_view name);

}  // namespace velmora
