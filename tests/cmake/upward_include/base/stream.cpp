// A file written past the FileSystem seam, where no test could inject a failure.
#include <fstream>

void Note() {
  std::ofstream("note.txt") << "written behind the seam\n";
}
