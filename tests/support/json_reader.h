// A strict JSON reader for checking what the service writes: tests parse JSON answers with it, and
// the JSON fuzz target checks every document it makes. Written from RFC 8259 and the Unicode table
// of well-formed byte sequences, independently of the service's own writer and UTF-8 checker.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// One JSON value as read by the strict reader. Numbers keep their text, strings their unescaped
// bytes; object members keep their order.
struct JsonValue {
  enum class Kind { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  std::string text;
  std::vector<JsonValue> items;   // an array's elements, or an object's member values
  std::vector<std::string> keys;  // an object's member names, beside `items`

  // The first member named `key` of an object, or null.
  const JsonValue* Find(std::string_view key) const;
};

// `text` as exactly one JSON document (surrounding whitespace allowed), or nullopt. RFC 8259,
// nothing more: no comments, no trailing commas, no leading zeros or bare points, no control
// characters or invalid UTF-8 in strings, no lone surrogate escapes.
std::optional<JsonValue> ReadStrictJson(std::string_view text);

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0 when none begins there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
bool IsValidUtf8(std::string_view text);

}  // namespace velmora::testing
