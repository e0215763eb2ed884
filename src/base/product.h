// The product's fixed values, each written here only. The service, the set-up check and their
// tests use them; the installer's build (CMakeLists.txt) and its test (scripts/test-msi-windows)
// read the name and the port from this file as text, so those two stay on one line each, as
// `inline constexpr ... = value;`.
#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>

namespace velmora {

// The product's name where Windows knows it: the service, its event log source, its firewall rule
// and its folder under %ProgramData%.
inline constexpr char kProductName[] = "Velmora";
// The same name for the W functions of the Windows API (it is ASCII).
inline std::wstring WideProductName() {
  return std::wstring(std::begin(kProductName), std::end(kProductName) - 1);
}

// The one port the service listens on; devices and the front end are set up with it.
inline constexpr std::uint16_t kProductPort = 8080;

// The pre-shutdown time-out the installer sets (velmora.exe --configure-service) and the set-up
// check expects: how long Windows waits for the service at shutdown. Windows' own default is 10 s.
inline constexpr std::chrono::seconds kPreShutdownTimeout = std::chrono::seconds(15);

}  // namespace velmora
