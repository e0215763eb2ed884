// The examination that velmora-check uploads: a realistic resting ECG (10 s at 500 Hz, twelve
// leads) for a patient identifier that no clinic would give a real patient.
#pragma once

#include <string>

#include "base/time.h"

namespace velmora::check {

inline constexpr const char* kSamplePatientId = "TEST-NOT-A-PATIENT";
inline constexpr int kSampleSeconds = 10;
inline constexpr int kSampleRateHz = 500;

// The document, dated `start` (a UTC calendar reading; the device writes its own clock's time).
std::string SampleDocument(const CivilTime& start);

// The name under which the service stores that document: "<patient>-<yyyymmdd><hhmmssfff>.xml".
std::string SampleFileName(const CivilTime& start);

}  // namespace velmora::check
