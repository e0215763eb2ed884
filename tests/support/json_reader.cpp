#include "support/json_reader.h"

#include <cstdint>

namespace velmora::testing {
namespace {

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class StrictJsonReader {
 public:
  explicit StrictJsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> ReadDocument() {
    SkipSpace();
    auto value = ReadValue(0);
    SkipSpace();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++pos_;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> ReadValue(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    JsonValue value;
    switch (Peek()) {
      case 'n':
        if (!Literal("null")) return std::nullopt;
        return value;
      case 't':
        if (!Literal("true")) return std::nullopt;
        value.kind = JsonValue::Kind::kTrue;
        return value;
      case 'f':
        if (!Literal("false")) return std::nullopt;
        value.kind = JsonValue::Kind::kFalse;
        return value;
      case '"': {
        auto text = ReadString();
        if (!text) return std::nullopt;
        value.kind = JsonValue::Kind::kString;
        value.text = std::move(*text);
        return value;
      }
      case '[':
        return ReadArray(depth);
      case '{':
        return ReadObject(depth);
      default:
        return ReadNumber();
    }
  }

  std::optional<JsonValue> ReadArray(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      return value;
    }
    for (;;) {
      SkipSpace();
      auto item = ReadValue(depth + 1);
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != ']') return std::nullopt;
      ++pos_;
      return value;
    }
  }

  std::optional<JsonValue> ReadObject(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      return value;
    }
    for (;;) {
      SkipSpace();
      if (Peek() != '"') return std::nullopt;
      auto key = ReadString();
      if (!key) return std::nullopt;
      SkipSpace();
      if (Peek() != ':') return std::nullopt;
      ++pos_;
      SkipSpace();
      auto member = ReadValue(depth + 1);
      if (!member) return std::nullopt;
      value.keys.push_back(std::move(*key));
      value.items.push_back(std::move(*member));
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != '}') return std::nullopt;
      ++pos_;
      return value;
    }
  }

  std::optional<JsonValue> ReadNumber() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (Peek() == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    JsonValue value;
    value.kind = JsonValue::Kind::kNumber;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  std::optional<std::uint32_t> ReadHex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  std::optional<std::string> ReadString() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (AtEnd()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (AtEnd()) return std::nullopt;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto code = ReadHex4();
          if (!code) return std::nullopt;
          if (*code >= 0xDC00 && *code <= 0xDFFF) return std::nullopt;  // a lone low surrogate
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!Literal("\\u")) return std::nullopt;
            auto low = ReadHex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    if (!IsValidUtf8(out)) return std::nullopt;
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

std::optional<JsonValue> ReadStrictJson(std::string_view text) {
  return StrictJsonReader(text).ReadDocument();
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  std::size_t length;
  std::uint32_t code;
  if ((b & 0xE0) == 0xC0) {
    length = 2;
    code = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    code = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    code = b & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (at(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace velmora::testing
