#include "service/xml_prolog.h"

#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velmora {
namespace {

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Line and column of `offset`, counting line ends as the element parser does ("\r\n", "\r" and
// "\n" each end one line) and columns in characters rather than bytes.
void PositionOf(std::string_view document, std::size_t offset, unsigned long& line,
                unsigned long& column) {
  line = 1;
  column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = document[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= document.size() || document[i + 1] != '\n'))) {
      ++line;
      column = 0;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
}

Error ErrorAt(std::string_view document, std::size_t offset, std::string_view what) {
  unsigned long line, column;
  PositionOf(document, offset, line, column);
  return Error{PositionedMessage(line, column, what), ErrorKind::kParse};
}

// Offset of the first byte of `text` that does not begin a valid UTF-8 encoding of a character
// allowed in XML (#x9 | #xA | #xD | #x20-#xD7FF | #xE000-#xFFFD | #x10000-#x10FFFF), if any.
std::optional<std::size_t> FindBadCharacter(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Sequence sequence = DecodeUtf8(text, i);
    const char32_t code = sequence.code_point;
    if (sequence.length == 0) return i;
    if (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) return i;
    if (code == 0xFFFE || code == 0xFFFF) return i;
    i += sequence.length;
  }
  return std::nullopt;
}

// Checks the pseudo-attributes of an XML declaration; `content` lies between "<?xml" and "?>".
std::optional<std::string> CheckDeclaration(std::string_view content) {
  std::size_t i = 0;
  for (;;) {
    while (i < content.size() && IsXmlSpace(content[i])) ++i;
    if (i == content.size()) return std::nullopt;
    const std::size_t name_begin = i;
    while (i < content.size() && !IsXmlSpace(content[i]) && content[i] != '=') ++i;
    const std::string_view name = content.substr(name_begin, i - name_begin);
    while (i < content.size() && IsXmlSpace(content[i])) ++i;
    if (name.empty() || i == content.size() || content[i] != '=') {
      return "malformed XML declaration";
    }
    ++i;
    while (i < content.size() && IsXmlSpace(content[i])) ++i;
    if (i == content.size() || (content[i] != '"' && content[i] != '\'')) {
      return "malformed XML declaration";
    }
    const std::size_t close = content.find(content[i], i + 1);
    if (close == std::string_view::npos) return "malformed XML declaration";
    const std::string_view value = content.substr(i + 1, close - i - 1);
    i = close + 1;
    if (name == "version" && value != "1.0") {
      return "XML version \"" + std::string(value) + "\" is not supported";
    }
    if (name == "encoding" && !EqualsIgnoringAsciiCase(value, "utf-8")) {
      return "encoding \"" + std::string(value) + "\" is not supported (only UTF-8 is)";
    }
  }
}

// Passes over a document type declaration whose keyword ends at `i`; returns the offset after its
// closing ">". Literals, comments and processing instructions may hold any of "[]<>".
Result<std::size_t> SkipDoctype(std::string_view document, std::size_t i, std::size_t begin) {
  bool in_subset = false;
  bool in_declaration = false;
  while (i < document.size()) {
    const char c = document[i];
    if ((c == '"' || c == '\'') && (!in_subset || in_declaration)) {
      const std::size_t close = document.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (!in_subset) {
      if (c == '>') return i + 1;
      if (c == '[') in_subset = true;
      ++i;
      continue;
    }
    if (in_declaration) {
      if (c == '>') in_declaration = false;
      ++i;
      continue;
    }
    if (document.compare(i, 4, "<!--") == 0) {
      const std::size_t close = document.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
    } else if (document.compare(i, 2, "<?") == 0) {
      const std::size_t close = document.find("?>", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
    } else {
      if (c == '<') in_declaration = true;
      if (c == ']') in_subset = false;
      ++i;
    }
  }
  return std::unexpected(ErrorAt(document, begin, "unterminated document type declaration"));
}

}  // namespace

std::string PositionedMessage(unsigned long line, unsigned long column, std::string_view what) {
  std::string message = "line " + std::to_string(line) + ", column " + std::to_string(column + 1);
  message += ": ";
  message += what;
  return message;
}

Result<PrologEnd> SkipProlog(std::string_view document) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t open = document.find('<', i);
    if (open == std::string_view::npos) {
      return std::unexpected(ErrorAt(document, document.size(), "no root element found"));
    }
    const std::string_view rest = document.substr(open);
    if (rest.starts_with("<?")) {
      const std::size_t close = document.find("?>", open + 2);
      if (close == std::string_view::npos) {
        return std::unexpected(ErrorAt(document, open, "unterminated processing instruction"));
      }
      std::size_t target_end = open + 2;
      while (target_end < close && !IsXmlSpace(document[target_end])) ++target_end;
      if (document.substr(open + 2, target_end - open - 2) == "xml") {
        if (auto problem = CheckDeclaration(document.substr(target_end, close - target_end))) {
          return std::unexpected(ErrorAt(document, open, *problem));
        }
      }
      i = close + 2;
    } else if (rest.starts_with("<!--")) {
      const std::size_t close = document.find("-->", open + 4);
      if (close == std::string_view::npos) {
        return std::unexpected(ErrorAt(document, open, "unterminated comment"));
      }
      i = close + 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      auto after = SkipDoctype(document, open + 9, open);
      if (!after) return std::unexpected(after.error());
      i = *after;
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      return std::unexpected(ErrorAt(document, open, "unexpected markup before the root element"));
    } else {
      if (auto bad = FindBadCharacter(document.substr(0, open))) {
        return std::unexpected(
            ErrorAt(document, *bad, "invalid UTF-8 or a character not allowed in XML"));
      }
      PrologEnd end;
      end.root_offset = open;
      PositionOf(document, open, end.line, end.column);
      return end;
    }
  }
}

}  // namespace velmora
