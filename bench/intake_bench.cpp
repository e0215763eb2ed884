// Upload latency as the device sees it, without HTTP: PostRecord of a typical examination (10 s at
// 500 Hz, about 210 KB) into records/ on this machine's disk, a new name each time or the same
// name again (a replacement). Each upload is timed alone; the counters give the median and the
// 99th percentile, since the cost of a sync lies in its tail more than in its mean. The second
// argument 0 skips the sync of records/ after the rename (the intake as it was before it made the
// new name durable), so that the cost of that sync is measured side by side on the same disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/real_file_system.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The real file system with folder syncs left out.
class WithoutFolderSync final : public ForwardingFileSystem {
 public:
  WithoutFolderSync() : ForwardingFileSystem(RealFileSystem()) {}
  Status SyncDirectory(const std::string&) override { return {}; }
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void BM_Upload(benchmark::State& state) {
  const bool same_name = state.range(0) == 1;
  const bool folder_sync = state.range(1) == 1;
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "archive");
  WithoutFolderSync without_folder_sync;
  RecordService service(
      RecordService::Options{.root = dir.str(),
                             .clock = SystemNow,
                             .file_system = folder_sync ? RealFileSystem() : without_folder_sync});
  std::vector<std::string> documents;
  // New names cycle through a day's worth of examinations, so the folder keeps a real size.
  for (int i = 0; i < (same_name ? 1 : 200); ++i) {
    documents.push_back(testing::MakeStoredEcgDocument(
        {.patient_id = "P" + std::to_string(i), .seconds = 10, .rate_hz = 500}));
  }
  std::vector<double> microseconds;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Status stored = service.PostRecord(documents[next]);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!stored) {
      state.SkipWithError(stored.error().message.c_str());
      break;
    }
    microseconds.push_back(std::chrono::duration<double, std::micro>(took).count());
    next = (next + 1) % documents.size();
  }
  state.counters["p50_us"] = Percentile(microseconds, 0.50);
  state.counters["p99_us"] = Percentile(microseconds, 0.99);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documents[0].size()));
}
BENCHMARK(BM_Upload)
    ->ArgNames({"same_name", "folder_sync"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
