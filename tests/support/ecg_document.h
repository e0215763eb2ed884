// Synthetic examination documents shaped like the electrocardiograph's uploads, for tests and
// benchmarks. Deterministic: the same options always give the same bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check/synthetic_ecg.h"

namespace velmora::testing {

struct EcgDocumentOptions {
  std::string patient_id = "PAT001";
  std::string date = "20240115";
  std::string time = "143000000";
  int seconds = 10;
  int rate_hz = 500;
  std::vector<std::string> labels = {"I",  "II", "III", "AVR", "AVL", "AVF",
                                     "V1", "V2", "V3",  "V4",  "V5",  "V6"};
  std::size_t comment_bytes = 0;  // a <comment> of this many bytes before the root's end tag
};

namespace ecg_document_internal {

// `count` integer samples in microvolts at `rate_hz` of the lead `label`'s synthetic rhythm.
inline std::vector<long> SampleValues(const std::string& label, int count, int rate_hz,
                                      std::uint32_t seed) {
  return check::SyntheticSamples(check::LeadGain(label), count, rate_hz, seed);
}

// The same samples joined by commas, as a data element holds them.
inline std::string Samples(const std::string& label, int count, int rate_hz, std::uint32_t seed) {
  return check::SyntheticSampleText(check::LeadGain(label), count, rate_hz, seed);
}

// The seed of the rhythm channel at `index` (0-based) in the labels' order.
inline std::uint32_t RhythmSeed(std::size_t index) {
  return static_cast<std::uint32_t>(index + 1);
}

}  // namespace ecg_document_internal

// A whole document: XML declaration, root, device and patient data, the start date and time, and
// one event holding a median-beat wavedata (three channels) before the "ECG_RHYTHMS" wavedata with
// one channel per label (`seconds` * `rate_hz` samples each), followed by an interpretation.
inline std::string MakeEcgDocument(const EcgDocumentOptions& options = {}) {
  using ecg_document_internal::Samples;
  const int median_count = options.rate_hz * 6 / 10;
  std::string doc;
  doc.reserve(static_cast<std::size_t>(options.seconds) * options.rate_hz *
                  (options.labels.size() + 1) * 5 +
              4096);
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += "<!-- resting 12-lead examination -->\n";
  doc += "<ecgexam schemaversion=\"3.2\">\n";
  doc += "  <device>\n    <model>EC-12 Rest</model>\n    <serial>SN40021877</serial>\n";
  doc += "    <software>4.11.2</software>\n  </device>\n";
  doc += "  <patdata>\n    <id>" + options.patient_id + "</id>\n";
  doc += "    <lastname>Doe</lastname>\n    <firstname>Jane</firstname>\n";
  doc += "    <sex>F</sex>\n    <birthdate>19700412</birthdate>\n";
  doc += "    <height unit=\"cm\">168</height>\n    <weight unit=\"kg\">64</weight>\n";
  doc += "  </patdata>\n";
  doc += "  <examdescript>\n    <startdatetime>\n      <date>" + options.date + "</date>\n";
  doc += "      <time>" + options.time + "</time>\n    </startdatetime>\n";
  doc += "    <operator>R. Meyer</operator>\n    <room>Cardiology 2</room>\n";
  doc += "  </examdescript>\n";
  doc += "  <eventdata>\n    <event>\n      <eventtype>REST</eventtype>\n";
  doc += "      <wavedata>\n        <type>ECG_MEDIANS</type>\n";
  doc += "        <samplerate>" + std::to_string(options.rate_hz) + "</samplerate>\n";
  doc += "        <resolution unit=\"uV\">1</resolution>\n";
  const char* const kMedianLabels[] = {"I", "II", "V1"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    doc += "        <channel>\n          <name>";
    doc += kMedianLabels[i];
    doc += "</name>\n          <data>";
    doc += Samples(kMedianLabels[i], median_count, options.rate_hz, 100 + i);
    doc += "</data>\n        </channel>\n";
  }
  doc += "      </wavedata>\n";
  doc += "      <wavedata>\n        <type>ECG_RHYTHMS</type>\n";
  doc += "        <samplerate>" + std::to_string(options.rate_hz) + "</samplerate>\n";
  doc += "        <resolution unit=\"uV\">1</resolution>\n";
  doc +=
      "        <duration unit=\"ms\">" + std::to_string(options.seconds * 1000) + "</duration>\n";
  doc +=
      "        <filter><highpass>0.05</highpass><lowpass>150</lowpass><mains>50</mains></filter>\n";
  for (std::size_t i = 0; i < options.labels.size(); ++i) {
    const std::string& label = options.labels[i];
    doc += "        <channel>\n          <name>" + label + "</name>\n";
    doc += "          <offset>0</offset>\n          <data>";
    doc += Samples(label, options.seconds * options.rate_hz, options.rate_hz,
                   ecg_document_internal::RhythmSeed(i));
    doc += "</data>\n        </channel>\n";
  }
  doc += "      </wavedata>\n    </event>\n  </eventdata>\n";
  doc += "  <interpretation>\n    <statement>Sinus rhythm</statement>\n";
  doc += "    <statement>Normal ECG</statement>\n  </interpretation>\n";
  if (options.comment_bytes > 0) {
    doc += "  <comment>" + std::string(options.comment_bytes, 'x') + "</comment>\n";
  }
  doc += "</ecgexam>\n";
  return doc;
}

// The samples, in microvolts, of each rhythm channel that MakeEcgDocument writes for `options`, in
// the order of its labels.
inline std::vector<std::vector<long>> RhythmSampleValues(const EcgDocumentOptions& options) {
  std::vector<std::vector<long>> channels;
  for (std::size_t i = 0; i < options.labels.size(); ++i) {
    channels.push_back(
        ecg_document_internal::SampleValues(options.labels[i], options.seconds * options.rate_hz,
                                            options.rate_hz, ecg_document_internal::RhythmSeed(i)));
  }
  return channels;
}

// The document as the service stores it: from its first "<" to its last ">", so without the
// generator's final line feed.
inline std::string MakeStoredEcgDocument(const EcgDocumentOptions& options = {}) {
  std::string document = MakeEcgDocument(options);
  document.resize(document.rfind('>') + 1);
  return document;
}

// The name the service stores a document of `options` under in records/: its patient id, then
// its start date and time.
inline std::string StoredFileName(const EcgDocumentOptions& options) {
  return options.patient_id + "-" + options.date + options.time + ".xml";
}
// The same for a document of the default start date and time and the patient `patient_id`.
inline std::string StoredFileName(const std::string& patient_id) {
  return StoredFileName(EcgDocumentOptions{.patient_id = patient_id});
}

}  // namespace velmora::testing
