#include "service/xml_decoder.h"

#include <expat.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "service/xml_prolog.h"

namespace velmora {
namespace {

// Expat copies what it is given into its own buffer; feeding it in pieces keeps that buffer small
// however large the document is.
constexpr std::size_t kFeedChunk = 64 * 1024;
// Expat scans a token that is still incomplete (a long comment, start tag or attribute value) again
// from its start with every piece; pieces of half what is pending keep that work linear. The cap
// keeps a piece's length an int.
constexpr std::size_t kMaxFeedChunk = std::size_t{1} << 30;
// Expat keeps about 140 bytes for each open element, so a body of nothing but start tags would
// cost some fifty times its size. Examinations nest a handful of levels; deeper is refused.
constexpr std::size_t kMaxDepth = 1000;

// Where the decoder stands: elements on a path of one of the views. Everything else is a subtree
// that is passed over by depth counting alone.
enum class Node : unsigned char {
  kRoot,
  kPatdata,
  kExamdescript,
  kStartdatetime,
  kEventdata,
  kEvent,
  kWavedata,
  kChannel,
  kText,  // an element whose character data fills a field
};

// The text of the element being read. Character data that expat reports unchanged from the input
// (the usual case, and all of a long sample list) stays a view of the input; a piece that differs
// from its input bytes (a reference, a normalised line end) or does not continue the previous one
// (text resumed after a comment or child) turns the text into an owned copy.
class TextField {
 public:
  void Reset() {
    begin_ = nullptr;
    size_ = 0;
    owned_.clear();
    is_owned_ = false;
  }

  // `raw` is where `text` stands in the input when it is those very bytes, else null.
  void Append(const char* raw, const char* text, std::size_t length) {
    if (!is_owned_) {
      if (raw != nullptr && size_ == 0) {
        begin_ = raw;
        size_ = length;
        return;
      }
      if (raw != nullptr && raw == begin_ + size_) {
        size_ += length;
        return;
      }
      owned_.assign(begin_, size_);
      is_owned_ = true;
    }
    owned_.append(text, length);
  }

  // The finished text as a view that stays valid as long as the input and `ecg` do.
  std::string_view Finish(Ecg& ecg) {
    if (!is_owned_) return std::string_view(begin_, size_);
    ecg.owned_texts.push_back(std::make_unique<const std::string>(std::move(owned_)));
    owned_.clear();
    return *ecg.owned_texts.back();
  }

 private:
  const char* begin_ = nullptr;
  std::size_t size_ = 0;
  std::string owned_;
  bool is_owned_ = false;
};

// Streams expat's events onto an Ecg. With `full` false, the eventdata subtree is passed over.
class Decoder {
 public:
  Decoder(Ecg* out, bool full) : out_(out), full_(full) {}

  Status Run(std::string_view document) {
    auto prolog = SkipProlog(document);
    if (!prolog) return std::unexpected(prolog.error());
    prolog_ = *prolog;

    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                        &XML_ParserFree);
    if (!parser) return Fail("XML parser: out of memory");
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Decoder::OnStart, &Decoder::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Decoder::OnText);
    // A default handler turns off expat's own expansion of internal entities; with no document
    // type declaration in its input there are none, and this keeps it so.
    XML_SetDefaultHandler(parser_, &Decoder::OnDefault);

    std::string_view rest = document.substr(prolog_.root_offset);
    input_ = rest.data();
    input_size_ = rest.size();
    // Expat's byte index may be 32 bits wide (Windows); past its range the texts are copied.
    track_input_ = input_size_ <= static_cast<std::size_t>(std::numeric_limits<XML_Index>::max());
    std::size_t piece = kFeedChunk;
    do {
      const std::size_t size = std::min(rest.size(), piece);
      const bool last = size == rest.size();
      const XML_Status status = XML_Parse(parser_, rest.data(), static_cast<int>(size), last);
      if (fault_ != nullptr) return Fail(std::string("XML parser: ") + fault_);
      if (root_closed_) return {};  // stopped at the root's end tag: what follows is not read
      if (status != XML_STATUS_OK) return std::unexpected(ParserError());
      rest.remove_prefix(size);
      // Between calls the byte index is where the pending token starts.
      const std::size_t fed = input_size_ - rest.size();
      const XML_Index parsed = track_input_ ? XML_GetCurrentByteIndex(parser_) : -1;
      const std::size_t pending = parsed >= 0 && static_cast<std::size_t>(parsed) <= fed
                                      ? fed - static_cast<std::size_t>(parsed)
                                      : 0;
      piece = std::clamp(pending / 2, kFeedChunk, kMaxFeedChunk);
    } while (!rest.empty());
    if (!root_closed_) return std::unexpected(ParserError());
    return {};
  }

 private:
  static void OnDefault(void*, const XML_Char*, int) {}

  // Expat is C code: nothing may unwind through it. A fault in a callback (an allocation failing
  // as a text or a lead list grows) stops the parser and becomes the decoding's error. Expat may
  // still call back after that (the end of an empty element whose start faulted, its element
  // never pushed): no step runs on the state the fault left.
  template <typename Step>
  static void Guarded(void* self, Step step) noexcept {
    auto* decoder = static_cast<Decoder*>(self);
    if (decoder->fault_ != nullptr) return;
    try {
      step(*decoder);
    } catch (const std::bad_alloc&) {
      decoder->Abort("out of memory");
    } catch (...) {
      decoder->Abort("fault while decoding");
    }
  }
  void Abort(const char* fault) noexcept {
    if (fault_ == nullptr) fault_ = fault;
    XML_StopParser(parser_, XML_FALSE);
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char**) {
    Guarded(self, [name](Decoder& decoder) { decoder.Start(name); });
  }
  static void OnEnd(void* self, const XML_Char*) {
    Guarded(self, [](Decoder& decoder) { decoder.End(); });
  }
  static void OnText(void* self, const XML_Char* text, int length) {
    Guarded(self, [text, length](Decoder& decoder) {
      if (decoder.text_field_ != nullptr && decoder.skip_depth_ == 0) decoder.Text(text, length);
    });
  }

  static std::string_view LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
  }

  void Text(const char* text, int length) {
    // An event whose input bytes number as many as the reported ones is plain character data,
    // reported unchanged; references and line ends are longer in the input, except a lone CR
    // reported as LF, which the one-byte comparison catches.
    const char* raw = nullptr;
    const XML_Index index = XML_GetCurrentByteIndex(parser_);
    if (track_input_ && index >= 0 && XML_GetCurrentByteCount(parser_) == length &&
        static_cast<std::size_t>(index) + static_cast<std::size_t>(length) <= input_size_) {
      raw = input_ + index;
      if (length == 1 && *raw != *text) raw = nullptr;
      assert(raw == nullptr || std::memcmp(raw, text, static_cast<std::size_t>(length)) == 0);
    }
    text_.Append(raw, text, static_cast<std::size_t>(length));
  }

  void EnterText(std::string_view* field) {
    text_.Reset();
    text_field_ = field;
    stack_.push_back(Node::kText);
  }

  void Start(const char* qualified_name) {
    if (stack_.size() + skip_depth_ >= kMaxDepth) {
      too_deep_ = true;
      XML_StopParser(parser_, XML_FALSE);
      return;
    }
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return;
    }
    if (stack_.empty()) {
      stack_.push_back(Node::kRoot);  // the root's name is never compared
      return;
    }
    const std::string_view name = LocalName(qualified_name);
    switch (stack_.back()) {
      case Node::kRoot:
        if (name == "patdata") return stack_.push_back(Node::kPatdata);
        if (name == "examdescript") return stack_.push_back(Node::kExamdescript);
        if (full_ && name == "eventdata") return stack_.push_back(Node::kEventdata);
        break;
      case Node::kPatdata:
        if (name == "id") return EnterText(&out_->PatientId);
        break;
      case Node::kExamdescript:
        if (name == "startdatetime") return stack_.push_back(Node::kStartdatetime);
        break;
      case Node::kStartdatetime:
        if (name == "date") return EnterText(&out_->Date);
        if (name == "time") return EnterText(&out_->Time);
        break;
      case Node::kEventdata:
        if (name == "event") return stack_.push_back(Node::kEvent);
        break;
      case Node::kEvent:
        if (name == "wavedata") {
          out_->WaveDataList.emplace_back();
          return stack_.push_back(Node::kWavedata);
        }
        break;
      case Node::kWavedata:
        if (name == "type") return EnterText(&out_->WaveDataList.back().Type);
        if (name == "channel") {
          out_->WaveDataList.back().Leads.emplace_back();
          return stack_.push_back(Node::kChannel);
        }
        break;
      case Node::kChannel:
        if (name == "name") return EnterText(&out_->WaveDataList.back().Leads.back().Name);
        if (name == "data") return EnterText(&out_->WaveDataList.back().Leads.back().Data);
        break;
      case Node::kText:
        break;  // text inside a child element is not the field's
    }
    skip_depth_ = 1;
  }

  void End() {
    if (too_deep_) return;  // the end of an empty element refused in Start
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    assert(!stack_.empty());
    if (stack_.back() == Node::kText) {
      // The last occurrence counts, an empty one included. No element starts inside a text
      // element, so the field still stands where it stood at its start tag.
      *text_field_ = text_.Finish(*out_);
      text_field_ = nullptr;
    }
    stack_.pop_back();
    if (stack_.empty()) {
      root_closed_ = true;
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  Error ParserError() const {
    unsigned long line = XML_GetCurrentLineNumber(parser_);
    unsigned long column = XML_GetCurrentColumnNumber(parser_);
    // Expat saw the document from the root on; positions count from the document's start.
    if (line == 1) column += prolog_.column;
    line += prolog_.line - 1;
    return Error{PositionedMessage(
                     line, column,
                     too_deep_ ? "elements nested more than " + std::to_string(kMaxDepth) + " deep"
                               : std::string(XML_ErrorString(XML_GetErrorCode(parser_)))),
                 ErrorKind::kParse};
  }

  Ecg* out_;
  bool full_;
  XML_Parser parser_ = nullptr;
  PrologEnd prolog_;
  const char* input_ = nullptr;  // what expat is given: the document from the root on
  std::size_t input_size_ = 0;
  bool track_input_ = false;
  std::vector<Node> stack_;
  std::size_t skip_depth_ = 0;
  TextField text_;                          // the text of the element being read
  std::string_view* text_field_ = nullptr;  // the field it goes to, if an element is being read
  bool root_closed_ = false;
  bool too_deep_ = false;
  const char* fault_ = nullptr;  // what stopped a callback, if anything did
};

}  // namespace

Result<EcgMetadata> DecodeEcgMetadata(std::string_view xmlBytes) {
  Ecg ecg;
  Decoder decoder(&ecg, /*full=*/false);
  if (auto status = decoder.Run(xmlBytes); !status) return std::unexpected(status.error());
  return EcgMetadata{std::string(ecg.PatientId), std::string(ecg.Date), std::string(ecg.Time)};
}

Result<Ecg> DecodeEcg(std::string_view xmlBytes) {
  Ecg ecg;
  Decoder decoder(&ecg, /*full=*/true);
  if (auto status = decoder.Run(xmlBytes); !status) return std::unexpected(status.error());
  return ecg;
}

}  // namespace velmora
