// The JSON writer and the JSON response: the record listing and a record's lead signals as compact,
// HTML-safe JSON, built whole in memory so that a failure never leaves half a document on the wire.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "http/message.h"
#include "service/dto.h"

namespace velmora::http {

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
  // A string. Quotes, backslashes and control bytes are escaped; so are "<", ">", "&", U+2028 and
  // U+2029, so the document can sit inside HTML. A byte that starts no valid UTF-8 sequence becomes
  // \ufffd.
  void Text(std::string_view text);
  // The shortest digits that read back as the same double: plain for zero and 1e-6 <= |x| < 1e21,
  // exponent form ("1e-7", "1e+21") otherwise. Fails for NaN and the infinities.
  Status Number(double value);
  // An array of numbers; the first non-finite element decides the error.
  Status NumberArray(std::span<const double> values);
  // RFC 3339 in the value's own offset, nanoseconds without trailing zeros, "Z" for offset zero.
  // Fails for a year outside 0..9999 there, or an offset of 24 hours or more.
  Status Time(const ZonedTime& time);

 private:
  void Separate();

  std::string& out_;
  bool need_comma_ = false;  // a value or a closed container was just written at this level
};

// The listing document: an array of Metadata objects, or null for an absent list; plus "\n".
Result<std::string> EncodeMetadataList(const std::optional<std::vector<Metadata>>& list);
// One record's Signal as an object of twelve members, an absent lead as null; plus "\n".
Result<std::string> EncodeSignal(const Signal& signal);

// Sends the document as "application/json" with status 200, or the plain-text 500 with the error.
// Fields set earlier (the CORS ones) stay.
void WriteJsonResponse(Response& response, const Result<std::string>& document);
// The same for a document that is no longer needed; moves it instead of copying it.
void WriteJsonResponse(Response& response, Result<std::string>&& document);
// A cached encoding, sent as shared_body. A null pointer is sent as the document null.
void WriteJsonResponse(Response& response, std::shared_ptr<const std::string> document);

}  // namespace velmora::http
