// The service time of a signal lookup for a typical record (10 s at 500 Hz, twelve leads): with
// its encoded document kept in the cache, and with nothing kept, so that every lookup encodes
// the document again from the record's samples.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/real_file_system.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

void BM_SignalLookup(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "archive");
  const std::string name = "P-20240115143000000.xml";
  testing::WriteFile(dir / "records" / name,
                     testing::MakeStoredEcgDocument({.seconds = 10, .rate_hz = 500}));
  RecordService::Options options{
      .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()};
  if (!kept) options.signal_documents = {.bytes = 0, .entries = 0};
  RecordService service(options);
  auto listing = service.GetRecordsMetadata();
  if (!listing || !*listing) state.SkipWithError("the listing did not answer the document");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto document = service.GetSignalDocument(name);
    if (!document) {
      state.SkipWithError("the signal was not answered");
      break;
    }
    bytes = (*document)->size();
    benchmark::DoNotOptimize((*document)->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignalLookup)->ArgName("kept")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
