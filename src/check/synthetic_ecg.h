// A synthetic resting ECG: a heartbeat as each of the device's leads sees it, in whole microvolts.
// It makes the set-up check's sample examination, and the documents of tests and benchmarks.
// Deterministic: the same arguments always give the same samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::check {

// How strongly the heart's waves show in the lead with the device's label `label`; the augmented
// leads and V1 see the beat upside down, and a label the device does not use gets a small gain.
inline double LeadGain(std::string_view label) {
  static constexpr struct {
    std::string_view label;
    double gain;
  } kGains[] = {{"I", 0.6},   {"II", 1.0}, {"III", 0.4}, {"AVR", -0.8}, {"AVL", 0.1}, {"AVF", 0.7},
                {"V1", -0.5}, {"V2", 0.3}, {"V3", 0.8},  {"V4", 1.3},   {"V5", 1.1},  {"V6", 0.9}};
  for (const auto& entry : kGains) {
    if (label == entry.label) return entry.gain;
  }
  return 0.2;
}

namespace synthetic_ecg_internal {

inline double Wave(double t, double centre, double width, double amplitude) {
  const double x = (t - centre) / width;
  return amplitude * std::exp(-0.5 * x * x);
}

// One heartbeat in microvolts at `t` seconds into the beat: P, Q, R, S and T waves.
inline double Beat(double t) {
  return Wave(t, 0.20, 0.025, 150) + Wave(t, 0.34, 0.010, -100) + Wave(t, 0.36, 0.012, 1000) +
         Wave(t, 0.38, 0.010, -250) + Wave(t, 0.60, 0.050, 300);
}

}  // namespace synthetic_ecg_internal

// `count` samples at `rate_hz` of a 72-per-minute sinus rhythm seen with `gain`, with a slow
// breathing drift and a little noise from a generator seeded with `seed`.
inline std::vector<long> SyntheticSamples(double gain, int count, int rate_hz, std::uint32_t seed) {
  constexpr double kBeatSeconds = 60.0 / 72;
  std::vector<long> values;
  values.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  std::uint32_t state = seed * 2654435761u + 1;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>(state >> 28) - 8;
    const double drift = 40 * std::sin(2 * 3.141592653589793 * 0.25 * t);
    values.push_back(
        std::lround(gain * synthetic_ecg_internal::Beat(std::fmod(t, kBeatSeconds)) + drift) +
        noise);
  }
  return values;
}

// The same samples as a data element holds them: separated by commas.
inline std::string SyntheticSampleText(double gain, int count, int rate_hz, std::uint32_t seed) {
  std::string out;
  out.reserve(count > 0 ? static_cast<std::size_t>(count) * 5 : 0);
  for (long value : SyntheticSamples(gain, count, rate_hz, seed)) {
    if (!out.empty()) out += ',';
    out += std::to_string(value);
  }
  return out;
}

}  // namespace velmora::check
