// The device document readers on arbitrary bytes: both views, the file name and the record. Beyond
// memory safety, the readers must agree with each other on what one document says.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/number_parser.h"
#include "service/start_time.h"
#include "service/xml_decoder.h"
#include "service/xml_parser.h"

namespace {

using namespace velmora;

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool SameSamples(const SampleArray& a, const SampleArray& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameBits(a[i], b[i])) return false;
  }
  return true;
}

// Each lead of the record must be the samples of the last rhythm channel with its label.
void CheckLeads(const Record& record, const Ecg& ecg) {
  const WaveData* rhythms = nullptr;
  for (const WaveData& wave : ecg.WaveDataList) {
    if (wave.Type == "ECG_RHYTHMS") {
      rhythms = &wave;
      break;
    }
  }
  FUZZ_REQUIRE(rhythms != nullptr);
  const std::pair<const char*, const LeadSamples*> leads[] = {
      {"I", &record.Signal.I},     {"II", &record.Signal.II},   {"III", &record.Signal.III},
      {"AVR", &record.Signal.AVR}, {"AVL", &record.Signal.AVL}, {"AVF", &record.Signal.AVF},
      {"V1", &record.Signal.V1},   {"V2", &record.Signal.V2},   {"V3", &record.Signal.V3},
      {"V4", &record.Signal.V4},   {"V5", &record.Signal.V5},   {"V6", &record.Signal.V6}};
  bool any = false;
  for (const auto& [label, slot] : leads) {
    const Lead* last = nullptr;
    for (const Lead& lead : rhythms->Leads) {
      if (lead.Name == label) last = &lead;
    }
    FUZZ_REQUIRE((last != nullptr) == (*slot != nullptr));
    if (last == nullptr) continue;
    any = true;
    auto samples = xmlDataToSignalLead(last->Data);
    FUZZ_REQUIRE(samples.has_value());
    FUZZ_REQUIRE(SameSamples(*samples, **slot));
  }
  FUZZ_REQUIRE(any);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::MuteLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = velmora::fuzz::AsText(data, size);

  auto metadata = DecodeEcgMetadata(bytes);
  auto ecg = DecodeEcg(bytes);
  auto name = ParseXmlToFileName(bytes);
  auto record = ParseXmlBytesToRecord(bytes, "fuzz.xml");

  // The two views differ only in what they collect: one document is well-formed for both or for
  // neither, and the naming texts are the same.
  FUZZ_REQUIRE(metadata.has_value() == ecg.has_value());
  FUZZ_REQUIRE(metadata.has_value() == name.has_value());
  if (!metadata) {
    FUZZ_REQUIRE(!metadata.error().message.empty());
    FUZZ_REQUIRE(ecg.error().message == metadata.error().message);
    FUZZ_REQUIRE(name.error().message == metadata.error().message);
    FUZZ_REQUIRE(!record.has_value());
    return 0;
  }
  FUZZ_REQUIRE(ecg->PatientId == metadata->PatientId);
  FUZZ_REQUIRE(ecg->Date == metadata->Date);
  FUZZ_REQUIRE(ecg->Time == metadata->Time);
  FUZZ_REQUIRE(*name == metadata->PatientId + "-" + metadata->Date + metadata->Time + ".xml");

  if (record) {
    FUZZ_REQUIRE(record->Metadata.PatientName == ecg->PatientId);
    auto start = ParseStartTime(std::string(ecg->Date) + std::string(ecg->Time));
    FUZZ_REQUIRE(start.has_value());
    FUZZ_REQUIRE(record->Metadata.RecordTime == *start);
    FUZZ_REQUIRE(record->Metadata.RecordTime.offset_seconds == 0);
    CheckLeads(*record, *ecg);
  }
  return 0;
}
