// Portable by its name, yet it includes headers of one platform or the other, the project's own
// Windows header among them, and reaches files without the file system it would be given.
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <winsock2.h>

#include <fstream>

#include "base/clock_windows.h"

void Save() {
  // std::ofstream in a comment is no call.
  std::ofstream file("saved.txt");
  ::mkdir("folder", 0700);
  acceptor.open(protocol);  // a member call: not a file's
}
