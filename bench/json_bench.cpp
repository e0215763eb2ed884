// Encoding one record's Signal against the floor: bare std::to_chars of the same numbers.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "service/record_json.h"

namespace velmora {
namespace {

constexpr int kLeads = 12;
constexpr int kSamplesPerLead = 5000;  // 10 s at 500 Hz

// A record of the shape the device sends and the parser keeps: integer microvolts (standing for
// millivolts), wandering smoothly around zero with occasional large swings.
Signal MakeSignal() {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> step(-40, 40);
  Signal signal;
  LeadSamples* leads[] = {&signal.I,   &signal.II,  &signal.III, &signal.AVR,
                          &signal.AVL, &signal.AVF, &signal.V1,  &signal.V2,
                          &signal.V3,  &signal.V4,  &signal.V5,  &signal.V6};
  for (LeadSamples* lead : leads) {
    std::vector<std::int16_t> samples;
    samples.reserve(kSamplesPerLead);
    int microvolts = 0;
    for (int i = 0; i < kSamplesPerLead; ++i) {
      microvolts += step(random);
      if (i % 400 == 0) microvolts += 1200;  // an R wave
      microvolts = microvolts * 15 / 16;     // drift back to the baseline
      samples.push_back(static_cast<std::int16_t>(microvolts));
    }
    *lead = std::make_shared<const SampleArray>(std::move(samples));
  }
  return signal;
}

std::vector<double> AllSamples(const Signal& signal) {
  std::vector<double> all;
  for (const LeadSamples* lead :
       {&signal.I, &signal.II, &signal.III, &signal.AVR, &signal.AVL, &signal.AVF, &signal.V1,
        &signal.V2, &signal.V3, &signal.V4, &signal.V5, &signal.V6}) {
    const std::vector<double> values = (*lead)->Values();
    all.insert(all.end(), values.begin(), values.end());
  }
  return all;
}

void BM_EncodeSignal(benchmark::State& state) {
  const Signal signal = MakeSignal();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<std::string> json = EncodeSignal(signal);
    if (!json) state.SkipWithError(json.error().message.c_str());
    bytes = json->size();
    benchmark::DoNotOptimize(json->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kLeads * kSamplesPerLead);
}
BENCHMARK(BM_EncodeSignal)->Unit(benchmark::kMicrosecond);

void BM_BareToChars(benchmark::State& state) {
  const std::vector<double> samples = AllSamples(MakeSignal());
  std::vector<char> buffer(samples.size() * 32);
  for (auto _ : state) {
    char* p = buffer.data();
    char* const end = buffer.data() + buffer.size();
    for (double value : samples) p = std::to_chars(p, end, value).ptr;
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_BareToChars)->Unit(benchmark::kMicrosecond);

void BM_EncodeMetadataList(benchmark::State& state) {
  std::vector<Metadata> list;
  for (int i = 0; i < 200; ++i) {
    const std::string patient = std::to_string(1000 + i);
    list.push_back(Metadata{patient + "-20240115-143000.xml", patient, ZonedTime{1705329000, 0, 0},
                            ZonedTime{1705329067 + i, 123456700, 3600}});
  }
  const std::optional<std::vector<Metadata>> value = std::move(list);
  for (auto _ : state) {
    Result<std::string> json = EncodeMetadataList(value);
    benchmark::DoNotOptimize(json->data());
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_EncodeMetadataList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
