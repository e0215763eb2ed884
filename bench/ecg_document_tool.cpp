// Prints a synthetic device document: ecg_document_tool <patient id> <seconds> <rate in Hz>.
#include <cstdlib>
#include <iostream>

#include "support/ecg_document.h"

int main(int argc, char** argv) {
  velmora::testing::EcgDocumentOptions options;
  if (argc > 1) options.patient_id = argv[1];
  if (argc > 2) options.seconds = std::atoi(argv[2]);
  if (argc > 3) options.rate_hz = std::atoi(argv[3]);
  std::cout << velmora::testing::MakeEcgDocument(options);
}
