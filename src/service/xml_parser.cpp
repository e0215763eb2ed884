#include "service/xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "base/log.h"
#include "base/platform.h"
#include "service/number_parser.h"
#include "service/start_time.h"
#include "service/xml_prolog.h"

namespace velmora {
namespace {

constexpr std::string_view kRhythmType = "ECG_RHYTHMS";
constexpr std::size_t kLeadCount = 12;
// Integers of up to this many digits are exact in a double.
constexpr std::ptrdiff_t kExactIntegerDigits = 15;
// Expat copies what it is given into its own buffer; feeding it in pieces keeps that buffer small
// however large the document is.
constexpr std::size_t kFeedChunk = 64 * 1024;
// Expat scans a token that is still incomplete (a long comment, start tag or attribute value) again
// from its start with every piece; pieces of half what is pending keep that work linear. The cap
// keeps a piece's length an int.
constexpr std::size_t kMaxFeedChunk = std::size_t{1} << 30;
// A read buffer kept per thread saves faulting in fresh pages for every file; one grown beyond this
// by an unusual file is given back rather than held for the thread's life.
constexpr std::size_t kKeptReadBuffer = 64 * 1024 * 1024;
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

// A text field while decoding. Character data that expat reports unchanged from the input (the
// usual case, and all of a long sample list) stays a view of the input; a piece that differs from
// its input bytes (a reference, a normalised line end) or does not continue the previous one (text
// resumed after a comment or child) turns the field into an owned copy.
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

  std::string_view view() const {
    return is_owned_ ? std::string_view(owned_) : std::string_view(begin_, size_);
  }

 private:
  const char* begin_ = nullptr;
  std::size_t size_ = 0;
  std::string owned_;
  bool is_owned_ = false;
};

// The views' shape with fields that may point into the decoded input.
struct RawLead {
  TextField Name;
  TextField Data;
};

struct RawWaveData {
  TextField Type;
  std::vector<RawLead> Leads;
};

struct RawEcg {
  TextField PatientId;
  TextField Date;
  TextField Time;
  std::vector<RawWaveData> WaveDataList;
};

// Streams expat's events onto a RawEcg. With `full` false, the eventdata subtree is passed over.
// The RawEcg may point into the document, which must outlive it.
class Decoder {
 public:
  Decoder(RawEcg* out, bool full) : out_(out), full_(full) {}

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

  static void OnStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Decoder*>(self)->Start(name);
  }
  static void OnEnd(void* self, const XML_Char*) { static_cast<Decoder*>(self)->End(); }
  static void OnText(void* self, const XML_Char* text, int length) {
    auto* decoder = static_cast<Decoder*>(self);
    if (decoder->text_ != nullptr && decoder->skip_depth_ == 0) decoder->Text(text, length);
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
    text_->Append(raw, text, static_cast<std::size_t>(length));
  }

  void EnterText(TextField* field) {
    field->Reset();  // the last occurrence counts, an empty one included
    text_ = field;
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
    if (stack_.back() == Node::kText) text_ = nullptr;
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
                  : std::string(XML_ErrorString(XML_GetErrorCode(parser_))))};
  }

  RawEcg* out_;
  bool full_;
  XML_Parser parser_ = nullptr;
  PrologEnd prolog_;
  const char* input_ = nullptr;  // what expat is given: the document from the root on
  std::size_t input_size_ = 0;
  bool track_input_ = false;
  std::vector<Node> stack_;
  std::size_t skip_depth_ = 0;
  TextField* text_ = nullptr;  // the field that character data goes to, if any
  bool root_closed_ = false;
  bool too_deep_ = false;
};

LeadSamples* SignalSlot(Signal& signal, std::string_view label) {
  struct Entry {
    std::string_view label;
    LeadSamples Signal::*slot;
  };
  static constexpr Entry kTable[] = {
      {"I", &Signal::I},     {"II", &Signal::II},   {"III", &Signal::III}, {"AVR", &Signal::AVR},
      {"AVL", &Signal::AVL}, {"AVF", &Signal::AVF}, {"V1", &Signal::V1},   {"V2", &Signal::V2},
      {"V3", &Signal::V3},   {"V4", &Signal::V4},   {"V5", &Signal::V5},   {"V6", &Signal::V6},
  };
  for (const Entry& entry : kTable) {
    if (entry.label == label) return &(signal.*entry.slot);
  }
  return nullptr;
}

}  // namespace

Result<EcgMetadata> DecodeEcgMetadata(std::string_view xmlBytes) {
  RawEcg raw;
  Decoder decoder(&raw, /*full=*/false);
  if (auto status = decoder.Run(xmlBytes); !status) return std::unexpected(status.error());
  return EcgMetadata{std::string(raw.PatientId.view()), std::string(raw.Date.view()),
                     std::string(raw.Time.view())};
}

Result<Ecg> DecodeEcg(std::string_view xmlBytes) {
  RawEcg raw;
  Decoder decoder(&raw, /*full=*/true);
  if (auto status = decoder.Run(xmlBytes); !status) return std::unexpected(status.error());
  Ecg ecg{std::string(raw.PatientId.view()),
          std::string(raw.Date.view()),
          std::string(raw.Time.view()),
          {}};
  ecg.WaveDataList.reserve(raw.WaveDataList.size());
  for (const RawWaveData& wave : raw.WaveDataList) {
    WaveData& copy = ecg.WaveDataList.emplace_back();
    copy.Type = wave.Type.view();
    copy.Leads.reserve(wave.Leads.size());
    for (const RawLead& lead : wave.Leads) {
      copy.Leads.push_back(Lead{std::string(lead.Name.view()), std::string(lead.Data.view())});
    }
  }
  return ecg;
}

Result<std::string> ParseXmlToFileName(std::string_view xmlBytes) {
  auto metadata = DecodeEcgMetadata(xmlBytes);
  if (!metadata) {
    Logf("Can not parse XML: %v", metadata.error());
    return std::unexpected(metadata.error());
  }
  return metadata->PatientId + "-" + metadata->Date + metadata->Time + ".xml";
}

Result<std::vector<double>> xmlDataToSignalLead(std::string_view data) {
  const std::size_t first = data.find_first_not_of(',');
  if (first == std::string_view::npos) {
    data = {};
  } else {
    data = data.substr(first, data.find_last_not_of(',') - first + 1);
  }
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(std::count(data.begin(), data.end(), ',')) + 1);
  const char* piece = data.data();
  const char* const end = piece + data.size();
  for (;;) {
    // Samples are nearly always short integers: read those while looking for the comma, and hand
    // anything else to the full reader.
    const char* p = piece;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    const char* const digits = p;
    std::int64_t value = 0;
    while (p != end && p - digits < kExactIntegerDigits && static_cast<unsigned>(*p - '0') < 10) {
      value = value * 10 + (*p - '0');
      ++p;
    }
    if (p != digits && (p == end || *p == ',')) {
      const double magnitude = static_cast<double>(value);
      samples.push_back((negative ? -magnitude : magnitude) / 1000);
    } else {
      p = piece == end ? nullptr
                       : static_cast<const char*>(
                             std::memchr(piece, ',', static_cast<std::size_t>(end - piece)));
      if (p == nullptr) p = end;
      auto number = ParseNumber({piece, static_cast<std::size_t>(p - piece)});
      if (!number) return std::unexpected(number.error());
      samples.push_back(*number / 1000);
    }
    if (p == end) break;
    piece = p + 1;
  }
  return samples;
}

Result<Record> ParseXmlBytesToRecord(std::string_view xmlBytes, const std::string& filePath) {
  RawEcg ecg;
  Decoder decoder(&ecg, /*full=*/true);
  if (auto status = decoder.Run(xmlBytes); !status) {
    Logf("Can not parse XML in file %v: %v", filePath, status.error());
    return std::unexpected(status.error());
  }
  Record record;
  record.Metadata.PatientName = ecg.PatientId.view();

  std::string joined(ecg.Date.view());
  joined += ecg.Time.view();
  auto start = ParseStartTime(joined);
  if (!start) {
    Logf("Can not extract record time from file %v: %v", filePath, start.error());
    return std::unexpected(start.error());
  }
  record.Metadata.RecordTime = *start;

  const auto rhythms =
      std::find_if(ecg.WaveDataList.begin(), ecg.WaveDataList.end(),
                   [](const RawWaveData& wave) { return wave.Type.view() == kRhythmType; });
  // Channels are counted, not distinct leads: a repeated label takes the place of a missing one.
  std::size_t counted = 0;
  if (rhythms != ecg.WaveDataList.end()) {
    for (const RawLead& lead : rhythms->Leads) {
      LeadSamples* slot = SignalSlot(record.Signal, lead.Name.view());
      if (slot == nullptr) continue;  // unknown label: its data is never read
      auto samples = xmlDataToSignalLead(lead.Data.view());
      if (!samples) {
        Logf("Can not extract signal from file %v: %v", filePath, samples.error());
        return std::unexpected(samples.error());
      }
      *slot = std::make_shared<const std::vector<double>>(std::move(*samples));
      ++counted;
    }
  }
  if (counted != kLeadCount) return Fail("XML file must contain 12 leads");
  return record;
}

Result<Record> ParseXmlToRecord(const std::string& filePath) {
  thread_local std::string buffer;
  if (auto read = platform::ReadWholeFile(filePath, buffer); !read) {
    Logf("Can not read file %v: %v", filePath, read.error());
    return std::unexpected(read.error());
  }
  auto record = ParseXmlBytesToRecord(buffer, filePath);
  if (buffer.capacity() > kKeptReadBuffer) std::string().swap(buffer);
  return record;
}

}  // namespace velmora
