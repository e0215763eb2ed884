#include "service/xml_parser.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "service/file_content.h"
#include "service/number_parser.h"
#include "service/start_time.h"
#include "service/xml_decoder.h"

namespace velmora {
namespace {

constexpr std::string_view kRhythmType = "ECG_RHYTHMS";
constexpr std::size_t kLeadCount = 12;

LeadSamples* SignalSlot(Signal& signal, std::string_view label) {
  struct Entry {
    std::string_view label;
    LeadSamples Signal::*slot;
  };
  static constexpr Entry kTable[] = {
      {"I", &Signal::I},     {"II", &Signal::II},   {"III", &Signal::III}, {"AVR", &Signal::AVR},
      {"AVL", &Signal::AVL}, {"AVF", &Signal::AVF}, {"V1", &Signal::V1},   {"V2", &Signal::V2},
      {"V3", &Signal::V3},   {"V4", &Signal::V4},   {"V5", &Signal::V5},   {"V6", &Signal::V6},
  };
  for (const Entry& entry : kTable) {
    if (entry.label == label) return &(signal.*entry.slot);
  }
  return nullptr;
}

// The Record that a decoded document makes: the patient, the start time and the twelve leads of the
// first rhythm recording. Every failure but the lead count is logged with `filePath`.
Result<Record> BuildRecord(const Ecg& ecg, const std::string& filePath) {
  Record record;
  record.Metadata.PatientName = ecg.PatientId;

  std::string joined(ecg.Date);
  joined += ecg.Time;
  auto start = ParseStartTime(joined);
  if (!start) {
    Logf("Can not extract record time from file %v: %v", filePath, start.error());
    return std::unexpected(start.error());
  }
  record.Metadata.RecordTime = *start;

  const auto rhythms = std::find_if(ecg.WaveDataList.begin(), ecg.WaveDataList.end(),
                                    [](const WaveData& wave) { return wave.Type == kRhythmType; });
  // Channels are counted, not distinct leads: a repeated label takes the place of a missing one.
  std::size_t counted = 0;
  if (rhythms != ecg.WaveDataList.end()) {
    for (const Lead& lead : rhythms->Leads) {
      LeadSamples* slot = SignalSlot(record.Signal, lead.Name);
      if (slot == nullptr) continue;  // unknown label: its data is never read
      auto samples = xmlDataToSignalLead(lead.Data);
      if (!samples) {
        Logf("Can not extract signal from file %v: %v", filePath, samples.error());
        return std::unexpected(samples.error());
      }
      *slot = std::make_shared<const std::vector<double>>(std::move(*samples));
      ++counted;
    }
  }
  if (counted != kLeadCount) return Fail("XML file must contain 12 leads", ErrorKind::kParse);
  return record;
}

}  // namespace

Result<std::string> ParseXmlToFileName(std::string_view xmlBytes) {
  auto metadata = DecodeEcgMetadata(xmlBytes);
  if (!metadata) {
    Logf("Can not parse XML: %v", metadata.error());
    return std::unexpected(metadata.error());
  }
  return metadata->PatientId + "-" + metadata->Date + metadata->Time + ".xml";
}

Result<std::vector<double>> xmlDataToSignalLead(std::string_view data) {
  const std::size_t first = data.find_first_not_of(',');
  if (first == std::string_view::npos) {
    data = {};
  } else {
    data = data.substr(first, data.find_last_not_of(',') - first + 1);
  }
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(std::count(data.begin(), data.end(), ',')) + 1);
  const char* piece = data.data();
  const char* const end = piece + data.size();
  for (;;) {
    // Samples are nearly always short integers: read those while looking for the comma, and hand
    // anything else to the full reader.
    double value = 0;
    const char* p = ReadShortInteger(piece, end, ',', value);
    if (p != nullptr) {
      samples.push_back(value / 1000);
    } else {
      p = piece == end ? nullptr
                       : static_cast<const char*>(
                             std::memchr(piece, ',', static_cast<std::size_t>(end - piece)));
      if (p == nullptr) p = end;
      auto number = ParseNumber({piece, static_cast<std::size_t>(p - piece)});
      if (!number) return std::unexpected(number.error());
      samples.push_back(*number / 1000);
    }
    if (p == end) break;
    piece = p + 1;
  }
  return samples;
}

Result<Record> ParseXmlBytesToRecord(std::string_view xmlBytes, const std::string& filePath) {
  auto ecg = DecodeEcg(xmlBytes);
  if (!ecg) {
    Logf("Can not parse XML in file %v: %v", filePath, ecg.error());
    return std::unexpected(ecg.error());
  }
  return BuildRecord(*ecg, filePath);
}

Result<Record> ParseXmlToRecord(const std::string& filePath, FileSystem& fileSystem) {
  auto content = FileContent::Read(filePath, fileSystem);
  if (!content) {
    Logf("Can not read file %v: %v", filePath, content.error());
    return std::unexpected(content.error());
  }
  return ParseXmlBytesToRecord(content->bytes(), filePath);
}

}  // namespace velmora
