// The Access-Control-Request-Headers rule on arbitrary bytes, against a second reading of it that
// works on whole tokens: split at spaces and commas; in each token keep letters, digits, "-", "_"
// and "."; a letter is upper case at the token's start or right after a "-" byte of the token,
// lower case elsewhere; empty names are dropped. Whatever the input, a name can only hold the
// kept characters, so the joined list is always safe to send as a header value.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/cors.h"

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsKept(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

std::vector<std::string> TokenReading(std::string_view value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end = 0; end <= value.size(); ++end) {
    if (end < value.size() && value[end] != ' ' && value[end] != ',') continue;
    const std::string_view token = value.substr(start, end - start);
    std::string name;
    for (std::size_t k = 0; k < token.size(); ++k) {
      const char c = token[k];
      if (!IsKept(c)) continue;
      if (IsLetter(c)) {
        const bool capital = k == 0 || token[k - 1] == '-';
        name += capital ? static_cast<char>(c & ~0x20) : static_cast<char>(c | 0x20);
      } else {
        name += c;
      }
    }
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = velmora::fuzz::AsText(data, size);
  const std::vector<std::string> names = velmora::http::ParseHeaderList(value);
  FUZZ_REQUIRE(names == TokenReading(value));
  for (const std::string& name : names) {
    FUZZ_REQUIRE(!name.empty());
    for (char c : name) FUZZ_REQUIRE(IsKept(c));
  }
  return 0;
}
