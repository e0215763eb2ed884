// Which names the service may use as a file in records/ or archive/.
#pragma once

#include <string_view>

namespace velmora {

// A plain file name is non-empty, neither "." nor "..", and holds no slash, backslash or colon.
// Names that Windows would not store as an ordinary file are refused too, on every platform, so
// that stored examinations stay portable: one of < > " | ? * (reserved by Windows), a control
// character (U+0000-U+001F, U+007F: a NUL would
// cut the path short, and any of them could break or forge a log line), a Windows device name
// (see base/device_name.h), and a trailing dot or space, which Windows drops silently.
bool IsPlainFileName(std::string_view name);

}  // namespace velmora
