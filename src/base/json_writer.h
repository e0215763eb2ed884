// A JSON writer for documents built whole in memory: compact, HTML-safe strings, shortest-form
// numbers and RFC 3339 times. It knows the JSON grammar, not the documents made with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace velmora {

// Appends JSON tokens to a caller-owned buffer. Commas between members and elements are placed by
// the writer; the caller only opens, keys and closes. A failed call may leave a partial token
// behind, so a caller that sees an error must discard the whole buffer.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out);

  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member's key and its colon; exactly one value call must follow.
  void Key(std::string_view key);

  void Null();
  void Bool(bool value);
  // A string. Quotes, backslashes and control bytes are escaped; so are "<", ">", "&", U+2028 and
  // U+2029, so the document can sit inside HTML. A byte that starts no valid UTF-8 sequence becomes
  // \ufffd.
  void Text(std::string_view text);
  // The shortest digits that read back as the same double: plain for zero and 1e-6 <= |x| < 1e21,
  // exponent form ("1e-7", "1e+21") otherwise. Fails for NaN and the infinities.
  Status Number(double value);
  // An array of numbers; the first non-finite element decides the error.
  Status NumberArray(std::span<const double> values);
  // An array of the numbers n / 1000, one for each integer n: the very text NumberArray writes for
  // the doubles static_cast<double>(n) / 1000, made without the general conversion.
  void ThousandthsArray(std::span<const std::int16_t> thousandths);
  void ThousandthsArray(std::span<const std::int32_t> thousandths);
  // The spare room NumberArray and ThousandthsArray ask of the buffer beyond what it writes: a
  // caller that sizes the buffer once adds it, so that the last stretch of numbers does not
  // reallocate.
  static const std::size_t kNumberArraySlack;

  // RFC 3339 in the value's own offset, nanoseconds without trailing zeros, "Z" for offset zero.
  // Fails for a year outside 0..9999 there, or an offset of 24 hours or more.
  Status Time(const ZonedTime& time);

 private:
  void Separate();

  std::string& out_;
  bool need_comma_ = false;  // a value or a closed container was just written at this level
};

}  // namespace velmora
