// Cost of turning an examination document into a Record, beside the two floors it cannot go
// below: expat's own pass over the same bytes with no handlers, and std::from_chars over the same
// sample texts. Arguments: seconds, sampling rate in Hz.
//
// Most of a record's cost beyond those floors is the kernel faulting in fresh pages for the twelve
// sample arrays, which glibc hands back to the system when a record is freed. To see the parser
// alone, run with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=268435456
#include <benchmark/benchmark.h>
#include <expat.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/real_file_system.h"
#include "service/xml_decoder.h"
#include "service/xml_parser.h"
#include "support/ecg_document.h"

namespace velmora {
namespace {

const std::string& Document(int seconds, int rate_hz) {
  static std::map<std::pair<int, int>, std::string> documents;
  auto& doc = documents[{seconds, rate_hz}];
  if (doc.empty()) {
    testing::EcgDocumentOptions options;
    options.seconds = seconds;
    options.rate_hz = rate_hz;
    doc = testing::MakeEcgDocument(options);
  }
  return doc;
}

// The document written once to a temporary file, removed at exit.
const std::string& DocumentFile(int seconds, int rate_hz) {
  struct Files {
    std::map<std::pair<int, int>, std::string> paths;
    ~Files() {
      for (const auto& [key, path] : paths) std::filesystem::remove(path);
    }
  };
  static Files files;
  auto& path = files.paths[{seconds, rate_hz}];
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() /
            ("parse_bench_" + std::to_string(std::random_device{}()) + "_" +
             std::to_string(seconds) + "_" + std::to_string(rate_hz) + ".xml"))
               .string();
    std::ofstream(path, std::ios::binary) << Document(seconds, rate_hz);
  }
  return path;
}

void BM_ParseXmlToRecord(benchmark::State& state) {
  const std::string& path = DocumentFile(state.range(0), state.range(1));
  std::string read_buffer;  // kept from one file to the next, as a listing's parsing threads do
  for (auto _ : state) {
    auto record = ParseXmlToRecord(path, RealFileSystem(), read_buffer);
    if (!record) state.SkipWithError(record.error().message.c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(state.iterations() * Document(state.range(0), state.range(1)).size());
}

void BM_ParseXmlBytesToRecord(benchmark::State& state) {
  const std::string& doc = Document(state.range(0), state.range(1));
  for (auto _ : state) {
    auto record = ParseXmlBytesToRecord(doc, "bench.xml");
    if (!record) state.SkipWithError(record.error().message.c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(state.iterations() * doc.size());
}

void BM_DecodeEcg(benchmark::State& state) {
  const std::string& doc = Document(state.range(0), state.range(1));
  for (auto _ : state) {
    auto ecg = DecodeEcg(doc);
    benchmark::DoNotOptimize(ecg);
  }
  state.SetBytesProcessed(state.iterations() * doc.size());
}

void BM_ExpatBare(benchmark::State& state) {
  const std::string& doc = Document(state.range(0), state.range(1));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    const XML_Status status = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
    if (status != XML_STATUS_OK) state.SkipWithError("expat failed");
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(state.iterations() * doc.size());
}

void BM_FromCharsBare(benchmark::State& state) {
  const std::string& doc = Document(state.range(0), state.range(1));
  // The sample texts of the rhythm channels, as the record parser reads them.
  std::vector<std::string_view> numbers;
  for (std::size_t at = doc.find("ECG_RHYTHMS"); (at = doc.find("<data>", at)) != doc.npos;) {
    at += 6;
    const std::size_t end = doc.find('<', at);
    for (std::size_t piece = at; piece < end;) {
      std::size_t comma = doc.find(',', piece);
      if (comma > end) comma = end;
      numbers.emplace_back(doc.data() + piece, comma - piece);
      piece = comma + 1;
    }
    at = end;
  }
  std::vector<double> values(numbers.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::from_chars(numbers[i].data(), numbers[i].data() + numbers[i].size(), values[i]);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.counters["numbers"] = static_cast<double>(numbers.size());
}

#define VELMORA_DOCUMENT_SIZES ->Args({10, 500})->Args({60, 1000})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ParseXmlToRecord) VELMORA_DOCUMENT_SIZES;
BENCHMARK(BM_ParseXmlBytesToRecord) VELMORA_DOCUMENT_SIZES;
BENCHMARK(BM_DecodeEcg) VELMORA_DOCUMENT_SIZES;
BENCHMARK(BM_ExpatBare) VELMORA_DOCUMENT_SIZES;
BENCHMARK(BM_FromCharsBare) VELMORA_DOCUMENT_SIZES;

}  // namespace
}  // namespace velmora
