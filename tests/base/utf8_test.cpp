#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace velmora {
namespace {

TEST(DecodeUtf8, WellFormedAndRefusedSequences) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t length;  // 0: refused
    char32_t code_point;
  } cases[] = {
      {"ASCII", "A", 1, U'A'},
      {"NUL is a character", std::string_view("\0", 1), 1, 0},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"smallest three bytes", "\xE0\xA0\x80", 3, 0x800},
      {"line separator", "\xE2\x80\xA8", 3, 0x2028},
      {"last before surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"U+FFFF", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"smallest four bytes", "\xF0\x90\x80\x80", 4, 0x10000},
      {"largest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"lone continuation byte", "\x80", 0, 0},
      {"overlong two bytes", "\xC0\xAF", 0, 0},
      {"overlong two bytes, C1", "\xC1\xBF", 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"cut short by the end", "\xE2\x80", 0, 0},
      {"cut short by ASCII",
       "\xE2\x80"
       "A",
       0, 0},
      {"FF", "\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Sequence sequence = DecodeUtf8(c.text, 0);
    EXPECT_EQ(sequence.length, c.length) << c.name;
    if (c.length != 0) {
      EXPECT_EQ(sequence.code_point, c.code_point) << c.name;
    }
  }
}

TEST(DecodeUtf8, ReadsAtAnOffset) {
  const std::string_view text = "a\xC3\xA9\xE2";
  EXPECT_EQ(DecodeUtf8(text, 1).length, 2u);
  EXPECT_EQ(DecodeUtf8(text, 3).length, 0u);  // a lead whose sequence the end cuts off
}

}  // namespace
}  // namespace velmora
