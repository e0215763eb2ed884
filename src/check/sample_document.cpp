#include "check/sample_document.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velmora::check {
namespace {

struct LeadShape {
  const char* label;
  double gain;  // how strongly the heart's waves show in this lead
};
// The device's labels, in its order; the augmented leads and V1 see the beat upside down.
constexpr LeadShape kLeads[] = {{"I", 0.6},   {"II", 1.0},  {"III", 0.4}, {"AVR", -0.8},
                                {"AVL", 0.1}, {"AVF", 0.7}, {"V1", -0.5}, {"V2", 0.3},
                                {"V3", 0.8},  {"V4", 1.3},  {"V5", 1.1},  {"V6", 0.9}};

double Wave(double t, double centre, double width, double amplitude) {
  const double x = (t - centre) / width;
  return amplitude * std::exp(-0.5 * x * x);
}

// One heartbeat in microvolts at `t` seconds into the beat: P, Q, R, S and T waves.
double Beat(double t) {
  return Wave(t, 0.20, 0.025, 150) + Wave(t, 0.34, 0.010, -100) + Wave(t, 0.36, 0.012, 1000) +
         Wave(t, 0.38, 0.010, -250) + Wave(t, 0.60, 0.050, 300);
}

// A 72-per-minute sinus rhythm with breathing drift and a little fixed-seed noise, in whole
// microvolts separated by commas, as the device sends them.
std::string Samples(double gain, std::uint32_t seed) {
  constexpr double kBeatSeconds = 60.0 / 72;
  constexpr int kCount = kSampleSeconds * kSampleRateHz;
  std::string out;
  out.reserve(kCount * 5);
  std::uint32_t state = seed * 2654435761u + 1;
  for (int i = 0; i < kCount; ++i) {
    const double t = static_cast<double>(i) / kSampleRateHz;
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>(state >> 28) - 8;
    const double drift = 40 * std::sin(2 * 3.141592653589793 * 0.25 * t);
    if (i > 0) out += ',';
    out += std::to_string(std::lround(gain * Beat(std::fmod(t, kBeatSeconds)) + drift) + noise);
  }
  return out;
}

std::string DateText(const CivilTime& start) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(start.year), start.month,
                start.day);
  return text;
}

std::string TimeText(const CivilTime& start) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d000", start.hour, start.minute, start.second);
  return text;
}

}  // namespace

std::string SampleDocument(const CivilTime& start) {
  std::string doc;
  doc.reserve(kSampleSeconds * kSampleRateHz * 12 * 5 + 4096);
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc +=
      "<!-- Test examination written by velmora-check. Not a real patient: delete at will. -->\n";
  doc += "<ecgexam schemaversion=\"3.2\">\n";
  doc += "  <device>\n    <model>velmora-check</model>\n    <serial>TEST</serial>\n  </device>\n";
  doc += "  <patdata>\n    <id>" + std::string(kSamplePatientId) + "</id>\n";
  doc += "    <lastname>TEST</lastname>\n    <firstname>NOT A PATIENT</firstname>\n";
  doc += "  </patdata>\n";
  doc += "  <examdescript>\n    <startdatetime>\n      <date>" + DateText(start) + "</date>\n";
  doc += "      <time>" + TimeText(start) + "</time>\n    </startdatetime>\n";
  doc += "  </examdescript>\n";
  doc += "  <eventdata>\n    <event>\n      <eventtype>REST</eventtype>\n";
  doc += "      <wavedata>\n        <type>ECG_RHYTHMS</type>\n";
  doc += "        <samplerate>" + std::to_string(kSampleRateHz) + "</samplerate>\n";
  doc += "        <resolution unit=\"uV\">1</resolution>\n";
  doc += "        <duration unit=\"ms\">" + std::to_string(kSampleSeconds * 1000) + "</duration>\n";
  std::uint32_t seed = 1;
  for (const LeadShape& lead : kLeads) {
    doc += "        <channel>\n          <name>" + std::string(lead.label) + "</name>\n";
    doc += "          <data>" + Samples(lead.gain, seed++) + "</data>\n        </channel>\n";
  }
  doc += "      </wavedata>\n    </event>\n  </eventdata>\n";
  doc += "  <interpretation>\n    <statement>Test record, no diagnosis</statement>\n";
  doc += "  </interpretation>\n</ecgexam>\n";
  return doc;
}

std::string SampleFileName(const CivilTime& start) {
  return std::string(kSamplePatientId) + "-" + DateText(start) + TimeText(start) + ".xml";
}

}  // namespace velmora::check
