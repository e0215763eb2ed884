// The part of an XML document before its root element: passed over by hand, so that the element
// parser never sees a document type declaration (no entity it declares can be expanded, no
// external entity is loaded) nor an encoding declaration it might honour.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora {

// Where the root element starts: the offset of its "<", with the line (1-based) and column
// (0-based, in characters) of that "<" so that later error positions can be made absolute.
struct PrologEnd {
  std::size_t root_offset = 0;
  unsigned long line = 1;
  unsigned long column = 0;
};

// Passes over the XML declaration, comments, processing instructions, a document type declaration
// with its internal subset, and any text, up to the first element. Fails when an XML declaration
// names a version other than "1.0" or an encoding other than UTF-8 (in any letter case), when the
// skipped bytes are not valid UTF-8 or hold a character outside the XML character range, on
// unterminated or unknown markup, and when no element follows.
Result<PrologEnd> SkipProlog(std::string_view document);

// "line L, column C: <what>" for a position in a document (column shown 1-based).
std::string PositionedMessage(unsigned long line, unsigned long column, std::string_view what);

}  // namespace velmora
