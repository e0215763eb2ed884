// report_system_events: reports one entry to the system log for each kind named by its number on
// the command line, through the service's own ReportToSystemLog, with the line "Test entry <n>".
// For the kinds that no real trigger of velmora.exe reaches in a test: scripts/test-msi-windows
// runs it under Wine and reads the event ID and type that Wine's trace shows for each entry. Exit
// status 0, or 2 for an argument that is not a number.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "base/system_log.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    unsigned number = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), number);
    if (error != std::errc() || end != argument.data() + argument.size()) {
      std::cerr << "report_system_events: not an event number: " << argument << "\n";
      return 2;
    }
    velmora::platform::ReportToSystemLog(velmora::platform::SystemEvent{number},
                                         "Test entry " + std::string(argument));
  }
  return 0;
}
