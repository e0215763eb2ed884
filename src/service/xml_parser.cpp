#include "service/xml_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "base/log.h"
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
      *slot = std::make_shared<const SampleArray>(std::move(*samples));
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

namespace {

// The rest of a lead from `piece` on, as values: the samples read so far (`thousandths`) become
// their values, and each further piece is read by the integer fast path or by ParseNumber.
Result<SampleArray> ReadValues(const std::vector<std::int32_t>& thousandths, const char* piece,
                               const char* end, std::size_t count) {
  std::vector<double> samples;
  samples.reserve(count);
  for (std::int32_t number : thousandths) samples.push_back(static_cast<double>(number) / 1000);
  for (;;) {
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
  return SampleArray(std::move(samples));
}

}  // namespace

Result<SampleArray> xmlDataToSignalLead(std::string_view data) {
  const std::size_t first = data.find_first_not_of(',');
  if (first == std::string_view::npos) {
    data = {};
  } else {
    data = data.substr(first, data.find_last_not_of(',') - first + 1);
  }
  const std::size_t count = static_cast<std::size_t>(std::count(data.begin(), data.end(), ',')) + 1;
  // Devices write integers: they are gathered at 32 bits, exactly `count` of them, and the lead
  // keeps them in the narrowest form that holds every one.
  std::vector<std::int32_t> thousandths;
  thousandths.reserve(count);
  bool fits16 = true;
  const char* piece = data.data();
  const char* const end = piece + data.size();
  for (;;) {
    bool negative = false;
    std::int64_t magnitude = 0;
    const char* p = ReadShortInteger(piece, end, ',', negative, magnitude);
    // Negative zero is a double of its own; so is anything beyond 32 bits.
    if (p == nullptr || (negative && magnitude == 0) ||
        magnitude > (negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1)) {
      return ReadValues(thousandths, piece, end, count);
    }
    const auto number = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    fits16 = fits16 && number >= std::numeric_limits<std::int16_t>::min() &&
             number <= std::numeric_limits<std::int16_t>::max();
    thousandths.push_back(number);
    if (p == end) break;
    piece = p + 1;
  }
  if (fits16) return SampleArray(std::vector<std::int16_t>(thousandths.begin(), thousandths.end()));
  return SampleArray(std::move(thousandths));
}

Result<Record> ParseXmlBytesToRecord(std::string_view xmlBytes, const std::string& filePath) {
  auto ecg = DecodeEcg(xmlBytes);
  if (!ecg) {
    Logf("Can not parse XML in file %v: %v", filePath, ecg.error());
    return std::unexpected(ecg.error());
  }
  return BuildRecord(*ecg, filePath);
}

Result<Record> ParseXmlToRecord(const std::string& filePath, FileSystem& fileSystem,
                                std::string& readBuffer) {
  if (auto read = fileSystem.ReadWholeFile(filePath, readBuffer); !read) {
    Logf("Can not read file %v: %v", filePath, read.error());
    return std::unexpected(read.error());
  }
  return ParseXmlBytesToRecord(readBuffer, filePath);
}

}  // namespace velmora
