#include "base/system_log.h"

#include <windows.h>

#include <string>

#include "base/product.h"
#include "velmora_messages.h"  // made by windmc from packaging/windows/velmora_messages.mc

namespace velmora::platform {
namespace {

// The event source, registered once per process; null when the system refused it, and then every
// entry is lost (the log file is all there is).
HANDLE EventSource() {
  static const HANDLE source = ::RegisterEventSourceW(nullptr, WideProductName().c_str());
  return source;
}

std::wstring WideText(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

}  // namespace

void ReportToSystemLog(SystemEvent event, std::string_view message) noexcept {
  try {
    const HANDLE source = EventSource();
    if (source == nullptr) return;
    // The message file's one message is "%1": Event Viewer shows the text as it stands.
    const std::wstring text = WideText(message);
    LPCWSTR strings[] = {text.c_str()};
    (void)::ReportEventW(source, IsError(event) ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, 0,
                         MSG_VELMORA_LOG_LINE, nullptr, 1, 0, strings, nullptr);
  } catch (...) {
    // No memory for the entry: there is nowhere left to report it.
  }
}

}  // namespace velmora::platform
