#include "service/file_name.h"

#include <array>

#include "base/ascii.h"
namespace velmora {
namespace {

bool IsWindowsDeviceName(std::string_view stem) {
  // Windows disregards spaces between a device name and its extension ("NUL .txt").
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  // The port digit 1-9, or the superscript 1, 2 or 3 (UTF-8), which Windows reads as that digit.
  const std::string_view digit = stem.substr(3);
  const bool port = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
                    digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
  return port && (EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") ||
                  EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT"));
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsWindowsDeviceName(name.substr(0, name.find('.')));
}

}  // namespace velmora
