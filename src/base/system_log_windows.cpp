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

// How an entry of one kind is reported: its message in velmora_messages.mc and its event type.
struct EventEntry {
  DWORD message_id;
  WORD type;
};

// The entry of `kEvent`, checked where it is built: the Event ID that Event Viewer shows and alert
// rules match is the message ID's low 16 bits, which must be the kind's number; the high bits
// (severity and facility, from the .mc) are part of the ID that finds the text, so the compiled ID
// is what ReportEventW gets, and its severity must agree with the event type.
template <SystemEvent kEvent, DWORD kMessageId>
constexpr EventEntry EntryOf() {
  static_assert((kMessageId & 0xFFFF) == static_cast<unsigned>(kEvent),
                "the message's ID is not the kind's number");
  static_assert((kMessageId >> 30) == (IsError(kEvent) ? 3u : 2u),
                "the message's severity is not the kind's (Error or Warning)");
  return {kMessageId, IsError(kEvent) ? WORD{EVENTLOG_ERROR_TYPE} : WORD{EVENTLOG_WARNING_TYPE}};
}

// No default case: a kind without its message here fails the build (-Werror=switch, set for this
// file), and one without its message in the .mc names a symbol that does not exist.
constexpr EventEntry EntryFor(SystemEvent event) {
  switch (event) {
    case SystemEvent::kServerFailed:
      return EntryOf<SystemEvent::kServerFailed, MSG_SERVER_FAILED>();
    case SystemEvent::kDataFolderFailed:
      return EntryOf<SystemEvent::kDataFolderFailed, MSG_DATA_FOLDER_FAILED>();
    case SystemEvent::kLogFileRefused:
      return EntryOf<SystemEvent::kLogFileRefused, MSG_LOG_FILE_REFUSED>();
    case SystemEvent::kLogFileRefusedMore:
      return EntryOf<SystemEvent::kLogFileRefusedMore, MSG_LOG_FILE_REFUSED_MORE>();
    case SystemEvent::kStopOverran:
      return EntryOf<SystemEvent::kStopOverran, MSG_STOP_OVERRAN>();
  }
  // A number that names no kind (the service makes none): reported under that number, which
  // Event Viewer shows without a text of the message file, the line still in the entry.
  return {static_cast<DWORD>(event),
          IsError(event) ? WORD{EVENTLOG_ERROR_TYPE} : WORD{EVENTLOG_WARNING_TYPE}};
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
    // The line is the message's one insertion string, %1.
    const std::wstring text = WideText(message);
    LPCWSTR strings[] = {text.c_str()};
    const EventEntry entry = EntryFor(event);
    (void)::ReportEventW(source, entry.type, 0, entry.message_id, nullptr, 1, 0, strings, nullptr);
  } catch (...) {
    // No memory for the entry: there is nowhere left to report it.
  }
}

}  // namespace velmora::platform
