// Outside text (a sample, a start time) shown inside an error message and so inside a log line.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `text` in double quotes: quotes, backslashes and control bytes escaped, so that no text can break
// or forge a log line, and cut after a few dozen bytes (never inside a UTF-8 sequence, "..." marks
// the cut) so that a damaged document cannot flood one.
std::string QuoteForMessage(std::string_view text);

}  // namespace velmora
