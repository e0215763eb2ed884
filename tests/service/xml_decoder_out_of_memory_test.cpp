// Allocations failing while expat calls back into the decoder: the failure must come back as the
// decoding's error (or as std::bad_alloc from C++ code around the parser), never unwind through
// expat's C frames, which ends the process. This binary replaces the global operator new so that
// the n-th allocation after an armed point fails, once.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "service/xml_decoder.h"
#include "support/ecg_document.h"
#include "support/failing_allocator.h"

namespace velmora {
namespace {

// Every allocation of a full decoding fails in turn: each run ends with the whole examination, an
// error, or bad_alloc thrown by C++ code, and the decodings whose failure met a callback say so.
TEST(XmlDecoderOutOfMemory, EveryFailingAllocationIsReported) {
  const std::string document = testing::MakeStoredEcgDocument(
      testing::EcgDocumentOptions{.patient_id = "OOM", .seconds = 1, .rate_hz = 20});
  ASSERT_TRUE(DecodeEcg(document));
  int reported = 0;
  bool completed = false;
  for (long failing = 0; !completed && failing < 100000; ++failing) {
    bool thrown = false;
    std::string error;
    allocations_until_failure = failing;
    try {
      auto ecg = DecodeEcg(document);
      allocations_until_failure = -1;
      if (ecg) {
        completed = true;
        EXPECT_EQ(ecg->PatientId, "OOM");
      } else {
        error = ecg.error().message;
      }
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    allocations_until_failure = -1;
    if (!completed && !thrown) {
      EXPECT_EQ(error, "XML parser: out of memory") << "allocation " << failing;
      ++reported;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(reported, 0);
}

// Expat calls the end handler of an empty element right after its start handler, even when the
// start handler stopped the parser. A start that faults before its element is recorded (the root's
// on the very first allocation) must not be followed by an end step, which would close an element
// that was never opened.
TEST(XmlDecoderOutOfMemory, NoEndStepRunsAfterAFaultInTheStartOfAnEmptyElement) {
  const struct Case {
    const char* name;
    const char* document;
  } cases[] = {
      {"empty root", "<examination/>"},
      {"empty text field", "<examination><patdata><id/></patdata></examination>"},
      {"empty wavedata",
       "<examination><eventdata><event><wavedata/></event></eventdata></examination>"},
      {"empty channel",
       "<examination><eventdata><event><wavedata><channel/></wavedata></event></eventdata>"
       "</examination>"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(DecodeEcg(c.document)) << c.name;
    bool completed = false;
    for (long failing = 0; !completed && failing < 1000; ++failing) {
      allocations_until_failure = failing;
      try {
        auto ecg = DecodeEcg(c.document);
        allocations_until_failure = -1;
        if (ecg) {
          completed = true;
        } else {
          EXPECT_EQ(ecg.error().message, "XML parser: out of memory")
              << c.name << ", allocation " << failing;
        }
      } catch (const std::bad_alloc&) {
      }
      allocations_until_failure = -1;
    }
    EXPECT_TRUE(completed) << c.name;
  }
}

}  // namespace
}  // namespace velmora
