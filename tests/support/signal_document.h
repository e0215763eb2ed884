// Reading the signal endpoint's JSON document back in tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/json_reader.h"

namespace velmora::testing {

// The number of samples of `lead` ("I" .. "V6", the document's keys) in a signal document, or
// nullopt when the document is not a JSON object or the lead is not an array.
inline std::optional<std::size_t> LeadSampleCount(std::string_view document,
                                                  std::string_view lead) {
  auto value = ReadStrictJson(document);
  if (!value || value->kind != JsonValue::Kind::kObject) return std::nullopt;
  const JsonValue* samples = value->Find(lead);
  if (!samples || samples->kind != JsonValue::Kind::kArray) return std::nullopt;
  return samples->items.size();
}

}  // namespace velmora::testing
