#include "check/sample_document.h"

#include <cstdint>
#include <string>

#include "base/time.h"
#include "check/synthetic_ecg.h"

namespace velmora::check {
namespace {

// The device's labels, in its order.
constexpr const char* kLeads[] = {"I",  "II", "III", "AVR", "AVL", "AVF",
                                  "V1", "V2", "V3",  "V4",  "V5",  "V6"};

std::string DateText(const CivilTime& start) {
  return FormatDigits(start.year, 4) + FormatDigits(start.month, 2) + FormatDigits(start.day, 2);
}

std::string TimeText(const CivilTime& start) {
  return FormatDigits(start.hour, 2) + FormatDigits(start.minute, 2) +
         FormatDigits(start.second, 2) + "000";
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
  for (const char* label : kLeads) {
    doc += "        <channel>\n          <name>" + std::string(label) + "</name>\n";
    doc += "          <data>" +
           SyntheticSampleText(LeadGain(label), kSampleSeconds * kSampleRateHz, kSampleRateHz,
                               seed++) +
           "</data>\n        </channel>\n";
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
