// A listing of many cached records where no file changed (no parse) beside a bare scan of the same
// folder with one attribute query per entry; and a listing that re-parses one changed document.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/log.h"
#include "base/platform.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct Folder {
  explicit Folder(int records) {
    fs::create_directories(dir / "records");
    fs::create_directories(dir / "archive");
    const std::string document = testing::MakeEcgDocument({.seconds = 1, .rate_hz = 20});
    for (int i = 0; i < records; ++i) {
      testing::WriteFile(dir / "records" / ("R" + std::to_string(i) + "-20240115143000000.xml"), document);
    }
    service = std::make_unique<RecordService>(
        RecordService::Options{.root = dir.str(), .clock = SystemNow, .encode_signal = {}});
    (void)service->GetRecordsMetadata();  // fills the cache
  }
  testing::TempDir dir;
  std::unique_ptr<RecordService> service;
};

void BM_ListingCached(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto listing = folder.service->GetRecordsMetadata();
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListingCached)->Arg(1000);

void BM_BareScanWithAttributes(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  const std::string records = folder.dir.str() + "/records";
  for (auto _ : state) {
    auto entries = platform::ListDirectory(records);
    for (const auto& entry : *entries) {
      auto attributes = platform::ReadAttributes(records + "/" + entry.name);
      benchmark::DoNotOptimize(attributes);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareScanWithAttributes)->Arg(1000);

void BM_ListingReparsesOneChangedDocument(benchmark::State& state) {
  Folder folder(0);
  const fs::path file = folder.dir / "records/CHANGED-20240115143000000.xml";
  testing::WriteFile(file, testing::MakeEcgDocument({.seconds = 10, .rate_hz = 500}));
  auto when = fs::last_write_time(file);
  for (auto _ : state) {
    state.PauseTiming();
    when += std::chrono::seconds(1);
    fs::last_write_time(file, when);
    state.ResumeTiming();
    auto listing = folder.service->GetRecordsMetadata();
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_ListingReparsesOneChangedDocument)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
