// The set-up check's sample must be an examination the service accepts as the device's own.
#include "check/sample_document.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/xml_parser.h"

namespace velmora::check {
namespace {

TEST(SampleDocument, IsATenSecondTwelveLeadExaminationTheServiceNamesAsExpected) {
  const CivilTime start{.year = 2026, .month = 3, .day = 4, .hour = 5, .minute = 6, .second = 7};
  const std::string document = SampleDocument(start);

  auto name = ParseXmlToFileName(document);
  ASSERT_TRUE(name.has_value()) << name.error().message;
  EXPECT_EQ(*name, SampleFileName(start));
  EXPECT_EQ(*name, "TEST-NOT-A-PATIENT-20260304050607000.xml");

  auto record = ParseXmlBytesToRecord(document, "records/" + *name);
  ASSERT_TRUE(record.has_value()) << record.error().message;
  const Signal& signal = record->Signal;
  const LeadSamples* leads[] = {&signal.I,   &signal.II,  &signal.III, &signal.AVR,
                                &signal.AVL, &signal.AVF, &signal.V1,  &signal.V2,
                                &signal.V3,  &signal.V4,  &signal.V5,  &signal.V6};
  for (const LeadSamples* lead : leads) {
    ASSERT_TRUE(*lead);
    ASSERT_EQ((*lead)->size(), std::size_t{kSampleSeconds * kSampleRateHz});
  }
  // A heartbeat's R wave reaches about a millivolt in lead II (the record holds millivolts), and
  // shows upside down in aVR.
  const std::vector<double> ii = signal.II->Values();
  const std::vector<double> avr = signal.AVR->Values();
  const auto [low, high] = std::minmax_element(ii.begin(), ii.end());
  EXPECT_GT(*high, 0.8);
  EXPECT_LT(*low, 0);
  EXPECT_LT(*std::min_element(avr.begin(), avr.end()), -0.6);
}

}  // namespace
}  // namespace velmora::check
