// The query decoder on arbitrary text. The input is "name\nvalue\nquery". Decoding never grows a
// text, agrees with a plain second reading of the escape rules, and undoes encoding exactly; a
// parameter written first into any query is read back as it was written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/query.h"

namespace {

using velmora::http::DecodeQueryComponent;
using velmora::http::QueryParameter;

std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Form encoding: unreserved characters stay, a space becomes "+", every other byte an escape.
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The first pair whose name decodes to `name` and whose value decodes; pairs that are empty or
// hold a ";" do not count.
std::string Parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = pair.find('=');
    const auto key = Decode(pair.substr(0, equals));
    if (!key || *key != name) continue;
    const auto value =
        Decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (value) return *value;
  }
  return {};
}

void CheckComponent(std::string_view text) {
  const auto decoded = DecodeQueryComponent(text);
  const auto expected = Decode(text);
  FUZZ_REQUIRE(decoded == expected);
  if (!decoded) return;
  FUZZ_REQUIRE(decoded->size() <= text.size());
  FUZZ_REQUIRE(DecodeQueryComponent(Encode(*decoded)) == decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = velmora::fuzz::AsText(data, size);
  const std::string_view name = NextLine(input);
  const std::string_view value = NextLine(input);
  const std::string_view query = input;

  CheckComponent(name);
  CheckComponent(value);
  CheckComponent(query);
  FUZZ_REQUIRE(QueryParameter(query, name) == Parameter(query, name));
  const std::string written = Encode(name) + "=" + Encode(value) + "&" + std::string(query);
  FUZZ_REQUIRE(QueryParameter(written, name) == value);
  return 0;
}
