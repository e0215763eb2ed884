// The electrocardiograph's XML document read through its two views, in one streaming pass of expat
// over a document held in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora {

// Naming view: root › patdata › id, and root › examdescript › startdatetime › date / time.
struct EcgMetadata {
  std::string PatientId;
  std::string Date;
  std::string Time;
};

// The full view's texts are views: of the decoded document where its bytes are the text itself
// (all of a long sample list, usually), and of the Ecg's own copies where the decoder had to build
// the text (a reference replaced, pieces joined). An Ecg must not outlive its document.

// One channel element of a wavedata element: its name and data texts.
struct Lead {
  std::string_view Name;
  std::string_view Data;
};

// One wavedata element: its type text and its channels in document order.
struct WaveData {
  std::string_view Type;
  std::vector<Lead> Leads;
};

// Full view: the naming view's texts plus every root › eventdata › event › wavedata element in
// document order.
struct Ecg {
  std::string_view PatientId;
  std::string_view Date;
  std::string_view Time;
  std::vector<WaveData> WaveDataList;
  // The texts that are not bytes of the document; never moved once made, so views stay valid.
  std::vector<std::unique_ptr<const std::string>> owned_texts;
};

// Decode a document into a view in one streaming pass. Elements match by local name (any prefix
// is disregarded), attributes are never read, a text field holds the character data directly in
// its element (last occurrence wins), and reading stops at the root's end tag. Fails with the
// decoder's message on a refused declaration, bad UTF-8 or any well-formedness error before the
// root closes, and on elements nested more than 1000 deep (the root counting as one). Entities
// declared in a document type declaration are unknown.
Result<EcgMetadata> DecodeEcgMetadata(std::string_view xmlBytes);
Result<Ecg> DecodeEcg(std::string_view xmlBytes);

}  // namespace velmora
