// A program of its own (its layer.rules says not-the-service): it may write a file directly.
#include <fstream>

void Write() {
  std::ofstream file("report.txt");
}
