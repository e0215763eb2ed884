// The electrocardiograph's XML document as the service uses it: the file name that an upload is
// stored under, and the Record that a stored file becomes (the views themselves: xml_decoder.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_system.h"
#include "service/dto.h"
#include "service/sample_array.h"

namespace velmora {

// The name an upload is stored under: PatientId + "-" + Date + Time + ".xml", unvalidated. Logs
// "Can not parse XML: %v" when the document cannot be decoded.
Result<std::string> ParseXmlToFileName(std::string_view xmlBytes);

// Reads the stored file at `filePath` into `readBuffer` and builds its Record (PatientName,
// RecordTime and the twelve lead arrays; FileName and ModificationTime are left for the caller).
// Every failure but "XML file must contain 12 leads" is logged here with `filePath`. The buffer's
// previous content is replaced; a caller parsing many files passes the same buffer each time, so
// that each file after the first finds its pages ready instead of faulting in fresh ones.
Result<Record> ParseXmlToRecord(const std::string& filePath, FileSystem& fileSystem,
                                std::string& readBuffer);

// ParseXmlToRecord on a document already in memory; `filePath` only names it in log lines.
Result<Record> ParseXmlBytesToRecord(std::string_view xmlBytes, const std::string& filePath);

// One lead's data text as samples: commas at both ends removed, split at every comma, each piece
// read by ParseNumber and divided by 1000. The first piece that is not a number fails it. Held as
// integers when every piece is a short integer that fits 32 bits (SampleArray).
Result<SampleArray> xmlDataToSignalLead(std::string_view data);

}  // namespace velmora
