// A listing of many cached records where no file changed (no parse) beside a bare scan of the same
// folder with one attribute query per entry; a listing that re-parses one changed document; and a
// cold listing of a busy day's documents (a restart) beside the floor of reading and decoding the
// same files with bare expat and std::from_chars on as many threads; and a day's first listing,
// which moves yesterday's files to the archive, with the folder syncs it makes.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/parallel_for.h"
#include "base/real_file_system.h"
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
      testing::WriteFile(dir / "records" / ("R" + std::to_string(i) + "-20240115143000000.xml"),
                         document);
    }
    service = std::make_unique<RecordService>(RecordService::Options{
        .root = dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});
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
    auto entries = RealFileSystem().ListDirectory(records);
    for (const auto& entry : *entries) {
      auto attributes = RealFileSystem().ReadAttributes(records + "/" + entry.name);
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

// A busy day after a restart: 1,500 typical documents (10 s at 500 Hz, twelve leads) that no
// listing has parsed yet. Written once and shared by the two benchmarks below.
struct BusyDay {
  static constexpr int kDocuments = 1500;
  static constexpr std::size_t kSamplesPerDocument = 12 * 10 * 500;
  BusyDay() {
    fs::create_directories(dir / "records");
    fs::create_directories(dir / "archive");
    const std::string document = testing::MakeStoredEcgDocument({.seconds = 10, .rate_hz = 500});
    for (int i = 0; i < kDocuments; ++i) {
      paths.push_back(
          (dir / "records" / ("P" + std::to_string(i) + "-20240115143000000.xml")).string());
      testing::WriteFile(paths.back(), document);
    }
  }
  static const BusyDay& Get() {
    static const BusyDay day;
    return day;
  }
  testing::TempDir dir;
  std::vector<std::string> paths;
};

// Each iteration lists with a fresh service, as the first listing after a restart does. Making
// the service and freeing the previous iteration's cache are not timed. Only the first iteration
// of a process meets fresh memory as a restarted service does; later ones reuse pages that the
// allocator kept. Run it alone (one process per figure) for the cost after a restart.
void BM_ColdListingOfABusyDay(benchmark::State& state) {
  const BusyDay& day = BusyDay::Get();
  std::unique_ptr<RecordService> service;
  for (auto _ : state) {
    state.PauseTiming();
    service.reset();
    service = std::make_unique<RecordService>(RecordService::Options{
        .root = day.dir.str(), .clock = SystemNow, .file_system = RealFileSystem()});
    state.ResumeTiming();
    auto listing = service->GetRecordsMetadata();
    if (!listing || !*listing || (*listing)->size() != day.paths.size()) {
      state.SkipWithError("the listing did not answer every document");
    }
    state.PauseTiming();
    listing = {};
    state.ResumeTiming();
  }
  state.counters["threads"] = ProcessorCount();
  state.SetItemsProcessed(state.iterations() * BusyDay::kDocuments);
}
BENCHMARK(BM_ColdListingOfABusyDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The least any cold listing of the busy day can cost: every file read whole, one expat pass with
// just the handlers that collect the rhythm channels' sample texts, and every rhythm sample
// converted by std::from_chars, with the files spread over as many threads as the listing uses.
// The spreading is written out here, not shared with the service, so that the floor stays a floor
// whatever the service's helper does. Argument 0: the samples are summed, not stored. Argument 1:
// they are also kept in one fresh array per lead until the iteration ends, as the cache keeps
// them (some 720 MB for the busy day), which shows what fresh memory costs on the machine.
class FloorDecoder {
 public:
  FloorDecoder() : parser_(XML_ParserCreate(nullptr)) {}
  ~FloorDecoder() { XML_ParserFree(parser_); }
  FloorDecoder(const FloorDecoder&) = delete;
  FloorDecoder& operator=(const FloorDecoder&) = delete;

  // Adds the rhythm samples of the file at `path` to `sum` and their number to `samples`, and
  // appends each lead's samples to `kept` unless it is null; false when the file cannot be read or
  // parsed.
  bool Decode(const std::string& path, double& sum, std::size_t& samples,
              std::vector<std::vector<double>>* kept) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fseek(file, 0, SEEK_END);
    bytes_.resize(static_cast<std::size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    const bool read = std::fread(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
    std::fclose(file);
    if (!read) return false;

    XML_ParserReset(parser_, nullptr);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &FloorDecoder::OnStart, &FloorDecoder::OnEnd);
    XML_SetCharacterDataHandler(parser_, &FloorDecoder::OnText);
    sum_ = 0;
    samples_ = 0;
    kept_ = kept;
    in_rhythms_ = false;
    collecting_ = false;
    const bool parsed =
        XML_Parse(parser_, bytes_.data(), static_cast<int>(bytes_.size()), 1) == XML_STATUS_OK;
    sum += sum_;
    samples += samples_;
    return parsed;
  }

 private:
  static void OnStart(void* self, const XML_Char* name, const XML_Char**) {
    auto* decoder = static_cast<FloorDecoder*>(self);
    const std::string_view element(name);
    if (element == "type" || (element == "data" && decoder->in_rhythms_)) {
      decoder->collecting_ = true;
      decoder->text_.clear();
    }
  }
  static void OnEnd(void* self, const XML_Char* name) {
    auto* decoder = static_cast<FloorDecoder*>(self);
    if (!decoder->collecting_) return;
    decoder->collecting_ = false;
    const std::string_view element(name);
    if (element == "type") {
      decoder->in_rhythms_ = decoder->text_ == "ECG_RHYTHMS";
    } else {
      decoder->Convert();
    }
  }
  static void OnText(void* self, const XML_Char* text, int length) {
    auto* decoder = static_cast<FloorDecoder*>(self);
    if (decoder->collecting_) decoder->text_.append(text, static_cast<std::size_t>(length));
  }
  void Convert() {
    const char* piece = text_.data();
    const char* const end = piece + text_.size();
    std::vector<double>* lead = nullptr;
    if (kept_ != nullptr) {
      lead = &kept_->emplace_back();
      lead->reserve(static_cast<std::size_t>(std::count(piece, end, ',')) + 1);
    }
    while (piece < end) {
      double value = 0;
      const auto [stop, error] = std::from_chars(piece, end, value);
      if (error == std::errc()) {
        sum_ += value;
        ++samples_;
        if (lead != nullptr) lead->push_back(value);
      }
      piece = stop + 1;  // past the comma
    }
  }

  XML_Parser parser_;
  std::string bytes_;
  std::string text_;
  double sum_ = 0;
  std::size_t samples_ = 0;
  std::vector<std::vector<double>>* kept_ = nullptr;
  bool in_rhythms_ = false;
  bool collecting_ = false;
};

void BM_ColdListingFloor(benchmark::State& state) {
  const BusyDay& day = BusyDay::Get();
  const unsigned threads = ProcessorCount();
  const bool keep = state.range(0) != 0;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> samples{0};
    std::atomic<int> failures{0};
    std::vector<std::vector<std::vector<double>>> kept(threads);  // per thread, per lead
    auto work = [&](unsigned thread) {
      FloorDecoder decoder;
      double sum = 0;
      std::size_t converted = 0;
      for (std::size_t i; (i = next.fetch_add(1)) < day.paths.size();) {
        if (!decoder.Decode(day.paths[i], sum, converted, keep ? &kept[thread] : nullptr)) {
          ++failures;
        }
      }
      benchmark::DoNotOptimize(sum);
      samples += converted;
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers) helper.join();
    if (failures > 0 || samples != day.paths.size() * BusyDay::kSamplesPerDocument) {
      state.SkipWithError("a document was not read or decoded whole");
    }
    state.PauseTiming();
    kept.clear();
    state.ResumeTiming();
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * BusyDay::kDocuments);
}
BENCHMARK(BM_ColdListingFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real file system, with its folder syncs counted.
class CountingFileSystem final : public ForwardingFileSystem {
 public:
  CountingFileSystem() : ForwardingFileSystem(RealFileSystem()) {}
  Status SyncDirectory(const std::string& path) override {
    ++folder_syncs;
    return ForwardingFileSystem::SyncDirectory(path);
  }

  std::atomic<std::size_t> folder_syncs{0};
};

// The first listing of a day after a day of examinations: every file in records/ is yesterday's
// and moves to the archive, whose month folder does not exist yet. The files are written now, so
// the service's clock runs a day ahead to make them yesterday's. On the real disk of the machine
// (the temporary folder), whose folder syncs are real.
void BM_FirstListingOfTheDayArchivesYesterday(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string document = testing::MakeEcgDocument({.seconds = 1, .rate_hz = 20});
  std::size_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testing::TempDir>();
    fs::create_directories(*dir / "records");
    fs::create_directories(*dir / "archive");
    for (int i = 0; i < files; ++i) {
      testing::WriteFile(*dir / "records" / ("Y" + std::to_string(i) + "-20240114143000000.xml"),
                         document);
    }
    CountingFileSystem disk;
    RecordService service(
        RecordService::Options{.root = dir->str(),
                               .clock = [] { return SystemNow() + std::chrono::hours(24); },
                               .file_system = disk});
    state.ResumeTiming();
    auto listing = service.GetRecordsMetadata();
    state.PauseTiming();
    if (!listing || !fs::is_empty(*dir / "records")) {
      state.SkipWithError("the listing did not archive every file");
    }
    syncs += disk.folder_syncs;
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["folder_syncs"] =
      benchmark::Counter(static_cast<double>(syncs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstListingOfTheDayArchivesYesterday)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace velmora
