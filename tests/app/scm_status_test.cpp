// What the Windows service reports to the Service Control Manager, and when.
#include "app/scm_status.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ScmStatus, StartingIsPendingThenRunningAcceptsStopPreShutdownAndTimeChange) {
  ScmStatus status;
  const ServiceReport starting = status.Starting();
  EXPECT_EQ(starting.state, ServiceState::kStartPending);
  EXPECT_GE(starting.checkpoint, 1u);
  EXPECT_GT(starting.wait_hint, 0ms);
  EXPECT_FALSE(starting.accepts_stop);
  // A stop before the service runs is not taken: the start ends by itself.
  EXPECT_FALSE(status.OnControl(ServiceControl::kStop).request_stop);

  const ServiceReport running = status.Running();
  EXPECT_EQ(running.state, ServiceState::kRunning);
  EXPECT_TRUE(running.accepts_stop);
  EXPECT_TRUE(running.accepts_time_change);
  EXPECT_EQ(running.checkpoint, 0u);
  EXPECT_EQ(running.wait_hint, 0ms);
}

// Each of the three asks for one stop; what follows is a pending stop whose checkpoint advances at
// every report, each promising the next within the wait hint, until the service reports stopped.
TEST(ScmStatus, StopPendingAdvancesItsCheckpointUntilStopped) {
  for (ServiceControl control :
       {ServiceControl::kStop, ServiceControl::kPreShutdown, ServiceControl::kShutdown}) {
    SCOPED_TRACE(static_cast<int>(control));
    ScmStatus status;
    status.Starting();
    status.Running();
    const ScmStatus::ControlOutcome outcome = status.OnControl(control);
    EXPECT_TRUE(outcome.handled);
    EXPECT_TRUE(outcome.request_stop);
    ASSERT_TRUE(outcome.report.has_value());
    EXPECT_EQ(outcome.report->state, ServiceState::kStopPending);
    EXPECT_FALSE(outcome.report->accepts_stop);
    EXPECT_GT(outcome.report->wait_hint, kServiceStopReportInterval);
    std::uint32_t checkpoint = outcome.report->checkpoint;
    EXPECT_GE(checkpoint, 1u);

    // A second request (a stop after the pre-shutdown, say) asks nothing more.
    const auto again = status.OnControl(ServiceControl::kStop);
    EXPECT_TRUE(again.handled);
    EXPECT_FALSE(again.request_stop);
    EXPECT_FALSE(again.report.has_value());

    for (int i = 0; i < 3; ++i) {
      const auto next = status.NextStopReport();
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->state, ServiceState::kStopPending);
      EXPECT_EQ(next->checkpoint, checkpoint + 1);
      checkpoint = next->checkpoint;
    }
    const ServiceReport stopped = status.Stopped(0);
    EXPECT_EQ(stopped.state, ServiceState::kStopped);
    EXPECT_EQ(stopped.checkpoint, 0u);
    EXPECT_EQ(stopped.exit_code, 0);
    EXPECT_FALSE(status.NextStopReport().has_value());
  }
}

TEST(ScmStatus, NoProgressReportsWhileRunningAndOtherControlsAreNotImplemented) {
  ScmStatus status;
  status.Starting();
  status.Running();
  EXPECT_FALSE(status.NextStopReport().has_value());
  EXPECT_TRUE(status.OnControl(ServiceControl::kTimeChange).time_changed);
  EXPECT_TRUE(status.OnControl(ServiceControl::kInterrogate).handled);
  EXPECT_FALSE(status.OnControl(ServiceControl::kOther).handled);
  EXPECT_EQ(status.state(), ServiceState::kRunning);
  EXPECT_EQ(status.Stopped(1).exit_code, 1);
}

}  // namespace
}  // namespace velmora
