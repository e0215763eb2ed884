// The fixture of the tests that run the real executable on the product's fixed port (kProductPort):
// another listener there (a service left running, a test of another build) would answer in the
// place of the one under test, so a test starts only on a free port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "base/product.h"
#include "support/process.h"

namespace velmora::testing {

// `Base` is ::testing::Test or a TestWithParam<...>. A fixture with set-up of its own calls
// OnFreeProductPort::SetUp() first and stops when it failed (HasFatalFailure()).
template <typename Base = ::testing::Test>
class OnFreeProductPort : public Base {
 protected:
  void SetUp() override {
    ASSERT_FALSE(WaitForListener(kProductPort, std::chrono::milliseconds(50)))
        << "port " << kProductPort << " is already in use";
  }
};

}  // namespace velmora::testing
