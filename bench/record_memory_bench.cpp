// The memory a cached record takes: live heap bytes after a listing has parsed a day's typical
// documents (10 s at 500 Hz, twelve leads), per record and as a share of the document's size, and
// again once every record's signal document has been asked for, beyond the bound of the cache
// that keeps encoded documents. Every allocation of this
// program is counted with its size, plus a word of the allocator's own bookkeeping.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "base/real_file_system.h"
#include "service/record_service.h"
#include "support/ecg_document.h"
#include "support/temp_dir.h"

namespace {

std::atomic<std::int64_t> live_bytes{0};

// Each block carries its size in front, so that every form of delete can count it off.
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::int64_t kAllocatorWord = 16;

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  live_bytes.fetch_add(static_cast<std::int64_t>(size) + kAllocatorWord, std::memory_order_relaxed);
  return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  live_bytes.fetch_sub(
      static_cast<std::int64_t>(*static_cast<std::size_t*>(block)) + kAllocatorWord,
      std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* pointer) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer) noexcept {
  Free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  Free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  Free(pointer);
}

namespace velmora {
namespace {

namespace fs = std::filesystem;

void BM_CachedRecordMemory(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  testing::TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "archive");
  const std::string document = testing::MakeStoredEcgDocument({.seconds = 10, .rate_hz = 500});
  std::vector<std::string> names;
  for (int i = 0; i < records; ++i) {
    names.push_back("P" + std::to_string(i) + "-20240115143000000.xml");
    testing::WriteFile(dir / "records" / names.back(), document);
  }
  double per_record = 0;
  double with_signal = 0;
  for (auto _ : state) {
    const std::int64_t before = live_bytes.load();
    auto service = std::make_unique<RecordService>(RecordService::Options{
        .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});
    {
      auto listing = service->GetRecordsMetadata();
      if (!listing || !*listing || static_cast<int>((*listing)->size()) != records) {
        state.SkipWithError("the listing did not answer every document");
      }
    }
    per_record = static_cast<double>(live_bytes.load() - before) / records;
    for (const std::string& name : names) {
      auto signal = service->GetSignalDocument(name);
      if (!signal) state.SkipWithError("a signal was not answered");
    }
    with_signal = static_cast<double>(live_bytes.load() - before) / records;
  }
  state.counters["document_bytes"] = static_cast<double>(document.size());
  state.counters["bytes_per_record"] = per_record;
  state.counters["share_of_document"] = per_record / static_cast<double>(document.size());
  state.counters["with_signal_bytes"] = with_signal;
  // The kept documents count against their cache's bound, whatever the number of records.
  const double beyond_bound =
      with_signal - static_cast<double>(SignalDocumentCache::Limits{}.bytes) / records;
  state.counters["with_signal_beyond_bound_bytes"] = beyond_bound;
  state.counters["with_signal_beyond_bound_share"] =
      beyond_bound / static_cast<double>(document.size());
}
BENCHMARK(BM_CachedRecordMemory)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
