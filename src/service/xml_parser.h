// The electrocardiograph's XML document: the two views that are read from it, the file name that
// an upload is stored under, and the Record that a stored file becomes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/dto.h"

namespace velmora {

// Naming view: root › patdata › id, and root › examdescript › startdatetime › date / time.
struct EcgMetadata {
  std::string PatientId;
  std::string Date;
  std::string Time;
};

// One channel element of a wavedata element: its name and data texts.
struct Lead {
  std::string Name;
  std::string Data;
};

// One wavedata element: its type text and its channels in document order.
struct WaveData {
  std::string Type;
  std::vector<Lead> Leads;
};

// Full view: the naming view's texts plus every root › eventdata › event › wavedata element in
// document order.
struct Ecg {
  std::string PatientId;
  std::string Date;
  std::string Time;
  std::vector<WaveData> WaveDataList;
};

// Decode a document into a view in one streaming pass. Elements match by local name (any prefix
// is disregarded), attributes are never read, a text field holds the character data directly in
// its element (last occurrence wins), and reading stops at the root's end tag. Fails with the
// decoder's message on a refused declaration, bad UTF-8 or any well-formedness error before the
// root closes, and on elements nested more than 1000 deep (the root counting as one). Entities
// declared in a document type declaration are unknown.
Result<EcgMetadata> DecodeEcgMetadata(std::string_view xmlBytes);
Result<Ecg> DecodeEcg(std::string_view xmlBytes);

// The name an upload is stored under: PatientId + "-" + Date + Time + ".xml", unvalidated. Logs
// "Can not parse XML: %v" when the document cannot be decoded.
Result<std::string> ParseXmlToFileName(std::string_view xmlBytes);

// Reads the stored file at `filePath` and builds its Record (PatientName, RecordTime and the
// twelve lead arrays; FileName and ModificationTime are left for the caller). Every failure but
// "XML file must contain 12 leads" is logged here with `filePath`.
Result<Record> ParseXmlToRecord(const std::string& filePath);

// ParseXmlToRecord on a document already in memory; `filePath` only names it in log lines.
Result<Record> ParseXmlBytesToRecord(std::string_view xmlBytes, const std::string& filePath);

// One lead's data text as samples: commas at both ends removed, split at every comma, each piece
// read by ParseNumber and divided by 1000. The first piece that is not a number fails it.
Result<std::vector<double>> xmlDataToSignalLead(std::string_view data);

}  // namespace velmora
