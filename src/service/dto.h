// The record model: one parsed examination, its listing data and its twelve lead sample arrays.
// Plain values; a Record never changes once stored, so copies may share the sample arrays.
#pragma once

#include <memory>
#include <string>

#include "base/time.h"
#include "service/sample_array.h"

namespace velmora {

// One lead's samples; null when the document lacked the lead (written as JSON null).
using LeadSamples = std::shared_ptr<const SampleArray>;

struct Metadata {
  std::string FileName;         // "fileName": bare name of the file in records/
  std::string PatientName;      // "patientName": the document's patient identifier, unchanged
  ZonedTime RecordTime;         // "recordTime": examination start, UTC
  ZonedTime ModificationTime;   // "modificationTime": file time, local zone
};

struct Signal {
  LeadSamples I, II, III, AVR, AVL, AVF, V1, V2, V3, V4, V5, V6;
};

struct Record {
  ::velmora::Metadata Metadata;
  ::velmora::Signal Signal;
};

}  // namespace velmora
