#include "base/wide_path_windows.h"

#include <windows.h>

#include <iterator>

namespace velmora::platform {

std::string LastErrorMessage(const std::string& operation, const std::string& path) {
  const DWORD error = ::GetLastError();
  std::string reason = SystemErrorText(error);
  if (reason.empty()) reason = "error " + std::to_string(error);
  std::string message = operation + " ";
  for (char c : path) {
    if (c == '\0') {
      message += "\\0";  // a refused path with a NUL byte in it; the message must stay text
    } else {
      message += c;
    }
  }
  message += ": " + reason;
  ::SetLastError(error);
  return message;
}

std::string NarrowText(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  }
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t buffer[512];
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  return NarrowText({buffer, length});
}

}  // namespace velmora::platform
