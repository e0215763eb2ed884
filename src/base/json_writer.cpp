#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

namespace velmora {

namespace {

// The longest number this writer produces is 25 characters ("-0.0000012345678901234567").
// Every number gets more room than that, so digits can be copied in fixed 16-byte blocks straight
// into the buffer and the length fixed afterwards.
constexpr std::size_t kMaxNumberChars = 40;
// Numbers of an array are written this many at a time into one stretch of buffer.
constexpr std::size_t kNumberChunk = 256;
constexpr std::size_t kChunkBytes = kNumberChunk * (kMaxNumberChars + 1);
constexpr std::string_view kTimeErrorPrefix = "json: cannot write time: ";

// For each byte: 0 when it stands for itself inside a string, 1 when it is ASCII that needs an
// escape, 2 when it begins (or continues) a multi-byte sequence that must be checked.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      table[b] = 1;
    } else if (b >= 0x80) {
      table[b] = 2;
    }
  }
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedAscii(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

Status UnsupportedNumber(double value) {
  if (std::isnan(value)) return Fail("json: unsupported value: NaN");
  return Fail(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
}

// Writes a finite `value` at `p` (which has kMaxNumberChars of room) and returns the end.
// The shortest round-trip digits come from the scientific form "[-]d[.ddd]e±XX[X]"; they are then
// laid out plain or with an exponent. At most 16 digits follow the first one, so a fixed 16-byte
// copy moves any run of them.
char* WriteFiniteNumber(char* p, double value) {
  char sci[48];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  // The exponent always has two or three digits.
  const char* e = end - 4;
  if (*e != 'e') --e;
  int exponent = (e[2] - '0') * 10 + (e[3] - '0');
  if (end - e == 5) exponent = exponent * 10 + (e[4] - '0');
  if (e[1] == '-') exponent = -exponent;

  const char first = s[0];
  const char* const fraction = s + 2;
  const std::size_t fraction_len = s[1] == '.' ? static_cast<std::size_t>(e - fraction) : 0;

  if (first == '0') {  // zero of either sign
    *p++ = '0';
    return p;
  }
  if (exponent < 0 && exponent >= -6) {
    // "0." and up to five zeros before the first digit.
    std::memcpy(p, "0.00000", 8);
    p += 1 - exponent;
    *p++ = first;
    std::memcpy(p, fraction, 16);
    return p + fraction_len;
  }
  if (exponent >= 0 && exponent <= 20) {
    *p++ = first;
    const auto integer_rest = static_cast<std::size_t>(exponent);
    std::memcpy(p, fraction, 16);
    if (fraction_len <= integer_rest) {
      p += fraction_len;
      std::memset(p, '0', integer_rest - fraction_len);
      return p + (integer_rest - fraction_len);
    }
    p += integer_rest;
    *p++ = '.';
    std::memcpy(p, fraction + integer_rest, 16);
    return p + (fraction_len - integer_rest);
  }
  *p++ = first;
  if (fraction_len != 0) {
    *p++ = '.';
    std::memcpy(p, fraction, 16);
    p += fraction_len;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) *p++ = static_cast<char>('0' + magnitude / 10 % 10);
  *p++ = static_cast<char>('0' + magnitude % 10);
  return p;
}

// Writes n / 1000 at `p` as WriteFiniteNumber writes the double n / 1000.0: that double's shortest
// digits are the decimal n / 1000 itself (it has at most ten significant digits, and any decimal of
// at most fifteen reads back as no other double), and it lies far inside the plain range.
char* WriteThousandths(char* p, std::int32_t n) {
  std::uint32_t magnitude = static_cast<std::uint32_t>(n);
  if (n < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  p = std::to_chars(p, p + 10, magnitude / 1000).ptr;
  const std::uint32_t fraction = magnitude % 1000;
  if (fraction != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + fraction / 100);
    const std::uint32_t rest = fraction % 100;
    if (rest != 0) {
      *p++ = static_cast<char>('0' + rest / 10);
      if (rest % 10 != 0) *p++ = static_cast<char>('0' + rest % 10);
    }
  }
  return p;
}

// Makes room for `extra` more bytes, growing geometrically so repeated calls stay linear.
void EnsureRoom(std::string& out, std::size_t extra) {
  const std::size_t need = out.size() + extra;
  if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
}

// Instants some billions of years away, beyond any writable year whatever the offset.
constexpr std::int64_t kFarPast = -(std::int64_t{1} << 62);
constexpr std::int64_t kFarFuture = std::int64_t{1} << 62;
constexpr std::int32_t kSecondsPerDay = 86400;

}  // namespace

const std::size_t JsonWriter::kNumberArraySlack = kChunkBytes;

JsonWriter::JsonWriter(std::string& out) : out_(out) {}

void JsonWriter::Separate() {
  if (need_comma_) out_ += ',';
}

void JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_ += '}';
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_ += ']';
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  Text(key);
  out_ += ':';
  need_comma_ = false;
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::Text(std::string_view text) {
  Separate();
  out_ += '"';
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::uint8_t kind = kByteClass[b];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 2) {
      const Utf8Sequence sequence = DecodeUtf8(text, i);
      // U+2028 and U+2029 end a line in JavaScript source, so they are escaped too.
      const bool line_separator = sequence.code_point == 0x2028 || sequence.code_point == 0x2029;
      if (sequence.length != 0 && !line_separator) {
        i += sequence.length;
        continue;
      }
      out_.append(text, run_start, i - run_start);
      if (sequence.length == 0) {
        out_ += "\\ufffd";
        i += 1;
      } else {
        out_ += sequence.code_point == 0x2028 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      run_start = i;
      continue;
    }
    out_.append(text, run_start, i - run_start);
    AppendEscapedAscii(out_, b);
    run_start = ++i;
  }
  out_.append(text, run_start, text.size() - run_start);
  out_ += '"';
  need_comma_ = true;
}

Status JsonWriter::Number(double value) {
  if (!std::isfinite(value)) return UnsupportedNumber(value);
  Separate();
  const std::size_t size = out_.size();
  EnsureRoom(out_, kMaxNumberChars);
  out_.resize_and_overwrite(size + kMaxNumberChars, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(WriteFiniteNumber(data + size, value) - data);
  });
  need_comma_ = true;
  return {};
}

Status JsonWriter::NumberArray(std::span<const double> values) {
  BeginArray();
  Status status;
  for (std::size_t done = 0; done < values.size() && status;) {
    const std::size_t count = std::min(kNumberChunk, values.size() - done);
    const std::size_t size = out_.size();
    EnsureRoom(out_, kChunkBytes);
    out_.resize_and_overwrite(size + kChunkBytes, [&](char* data, std::size_t) {
      char* p = data + size;
      for (std::size_t k = done; k < done + count; ++k) {
        const double value = values[k];
        if (!std::isfinite(value)) [[unlikely]] {
          status = UnsupportedNumber(value);
          break;
        }
        if (k != 0) *p++ = ',';
        p = WriteFiniteNumber(p, value);
      }
      return static_cast<std::size_t>(p - data);
    });
    done += count;
  }
  if (!status) return status;
  EndArray();
  return {};
}

namespace {

template <typename Integer>
void WriteThousandthsArray(std::string& out, std::span<const Integer> thousandths) {
  for (std::size_t done = 0; done < thousandths.size();) {
    const std::size_t count = std::min(kNumberChunk, thousandths.size() - done);
    const std::size_t size = out.size();
    EnsureRoom(out, kChunkBytes);
    out.resize_and_overwrite(size + kChunkBytes, [&](char* data, std::size_t) {
      char* p = data + size;
      for (std::size_t k = done; k < done + count; ++k) {
        if (k != 0) *p++ = ',';
        p = WriteThousandths(p, thousandths[k]);
      }
      return static_cast<std::size_t>(p - data);
    });
    done += count;
  }
}

}  // namespace

void JsonWriter::ThousandthsArray(std::span<const std::int16_t> thousandths) {
  BeginArray();
  WriteThousandthsArray(out_, thousandths);
  EndArray();
}

void JsonWriter::ThousandthsArray(std::span<const std::int32_t> thousandths) {
  BeginArray();
  WriteThousandthsArray(out_, thousandths);
  EndArray();
}

Status JsonWriter::Time(const ZonedTime& time) {
  // Far outside the writable years; checked first so that no sum below can overflow.
  if (time.unix_seconds < kFarPast || time.unix_seconds > kFarFuture) {
    return Fail(std::string(kTimeErrorPrefix) + "year outside of range [0,9999]");
  }
  // Nanoseconds outside one second are carried into the seconds rather than written wrongly.
  std::int64_t seconds = time.unix_seconds + time.nanos / 1'000'000'000;
  std::int32_t nanos = time.nanos % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  const std::int32_t offset = time.offset_seconds;
  const CivilTime civil = ToCivil(ZonedTime{seconds, nanos, offset});
  if (civil.year < 0 || civil.year > 9999) {
    return Fail(std::string(kTimeErrorPrefix) + "year outside of range [0,9999]");
  }
  if (offset <= -kSecondsPerDay || offset >= kSecondsPerDay) {
    return Fail(std::string(kTimeErrorPrefix) + "timezone hour outside of range [0,23]");
  }

  // "2024-01-15T19:31:07.123456789+05:00" is the longest form.
  char buffer[48];
  char* p = buffer;
  *p++ = '"';
  p = WriteDateAndTime(p, civil, '-', 'T', ':');
  if (nanos != 0) {
    char digits[9];
    std::int32_t rest = nanos;
    for (int k = 8; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    int length = 9;
    while (digits[length - 1] == '0') --length;
    *p++ = '.';
    std::memcpy(p, digits, static_cast<std::size_t>(length));
    p += length;
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset < 0 ? '-' : '+';
    const std::int32_t magnitude = offset < 0 ? -offset : offset;
    p = WriteDigits(p, magnitude / 3600, 2);
    *p++ = ':';
    p = WriteDigits(p, magnitude / 60 % 60, 2);
  }
  *p++ = '"';
  Separate();
  out_.append(buffer, p);
  need_comma_ = true;
  return {};
}

}  // namespace velmora
