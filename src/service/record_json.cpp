#include "service/record_json.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json_writer.h"

namespace velmora {
namespace {

// What a typical sample ("-0.037,") takes, for sizing the buffer once.
constexpr std::size_t kTypicalNumberChars = 8;

Status WriteMetadata(JsonWriter& writer, const Metadata& metadata) {
  writer.BeginObject();
  writer.Key("fileName");
  writer.Text(metadata.FileName);
  writer.Key("patientName");
  writer.Text(metadata.PatientName);
  writer.Key("recordTime");
  if (Status status = writer.Time(metadata.RecordTime); !status) return status;
  writer.Key("modificationTime");
  if (Status status = writer.Time(metadata.ModificationTime); !status) return status;
  writer.EndObject();
  return {};
}

// A lead of integers is written straight from them; only a lead of doubles can fail.
Status WriteSamples(JsonWriter& writer, const SampleArray& samples) {
  const SampleArray::Storage& storage = samples.storage();
  if (const auto* narrow = std::get_if<std::vector<std::int16_t>>(&storage)) {
    writer.ThousandthsArray(*narrow);
    return {};
  }
  if (const auto* wide = std::get_if<std::vector<std::int32_t>>(&storage)) {
    writer.ThousandthsArray(*wide);
    return {};
  }
  return writer.NumberArray(std::get<std::vector<double>>(storage));
}

}  // namespace

Result<std::string> EncodeMetadataList(const std::optional<std::vector<Metadata>>& list) {
  std::string out;
  if (!list) {
    out = "null\n";
    return out;
  }
  // Keys, punctuation and two times take about 130 bytes; escapes in names are rare.
  std::size_t estimate = 4;
  for (const Metadata& metadata : *list) {
    estimate += 136 + metadata.FileName.size() + metadata.PatientName.size();
  }
  out.reserve(estimate);
  JsonWriter writer(out);
  writer.BeginArray();
  for (const Metadata& metadata : *list) {
    if (Status status = WriteMetadata(writer, metadata); !status) {
      return std::unexpected(std::move(status.error()));
    }
  }
  writer.EndArray();
  out += '\n';
  return out;
}

Result<std::string> EncodeSignal(const Signal& signal) {
  const std::pair<std::string_view, const LeadSamples*> leads[] = {
      {"I", &signal.I},     {"II", &signal.II},   {"III", &signal.III}, {"aVR", &signal.AVR},
      {"aVL", &signal.AVL}, {"aVF", &signal.AVF}, {"V1", &signal.V1},   {"V2", &signal.V2},
      {"V3", &signal.V3},   {"V4", &signal.V4},   {"V5", &signal.V5},   {"V6", &signal.V6},
  };
  // Sized once for typical samples, with the room the last stretch of numbers asks for, so an
  // ordinary record never reallocates.
  std::size_t estimate = 16 * std::size(leads) + JsonWriter::kNumberArraySlack;
  for (const auto& [key, samples] : leads) {
    if (*samples) estimate += (*samples)->size() * kTypicalNumberChars;
  }
  std::string out;
  out.reserve(estimate);
  JsonWriter writer(out);
  writer.BeginObject();
  for (const auto& [key, samples] : leads) {
    writer.Key(key);
    if (!*samples) {
      writer.Null();
      continue;
    }
    if (Status status = WriteSamples(writer, **samples); !status) {
      return std::unexpected(std::move(status.error()));
    }
  }
  writer.EndObject();
  out += '\n';
  return out;
}

}  // namespace velmora
