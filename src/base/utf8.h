// Well-formed UTF-8: each code point in its shortest form, no surrogates, nothing above U+10FFFF.
// The JSON writer replaces what is not; the XML prolog scanner refuses it.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

struct Utf8Sequence {
  std::size_t length = 0;  // 1 to 4 bytes; 0 when no well-formed sequence begins there
  char32_t code_point = 0;
};

// The well-formed sequence that begins at text[at] (an ASCII byte is one), cut short by neither
// the end of `text` nor a stray byte. `at` must lie inside `text`.
Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at);

}  // namespace velmora
