// The host request manager's samples read its state as it is at the tick.
#include "ixo/hostrequest/HRMPerfSamples.h"

#include <gtest/gtest.h>

#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "platform/vx/msgQLib.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

// The log's lock takes its records from the pools of a running process.
class HRMPerfSamples : public databuffertest::PoolsFixture {
protected:
    PerfLog mLog{"test", PerfLog::kGlobalSamplePeriod, PerfLog::kGlobalMinSpacingUs};
};

TEST_F(HRMPerfSamples, InFlightSamplesAreTheManagersCounts)
{
    PerfLog::InflightIOSample ios("inFlightIOSample", "Instantaneous number of in-flight HRM I/Os", false, mLog);
    PerfLog::InflightResRelSample releases("inFlightResRelSample",
                                           "Instantaneous number of in-flight HRM resource releases", false, mLog);
    HRManager* manager = HRManager::GetInstance();
    manager->inFlightIOs = 7;
    manager->inFlightResRels = 3;
    EXPECT_EQ(ios.tick(0), 7u);
    EXPECT_EQ(releases.tick(0), 3u);
    manager->inFlightIOs = 0;
    manager->inFlightResRels = 0;
}

TEST_F(HRMPerfSamples, QueueSampleAddsTheMessagesWaitingForEveryHandlerThread)
{
    PerfLog::HRMQSample queued("hrmQSample", "Instantaneous depth of HRM queue", false, mLog);
    EXPECT_EQ(queued.tick(0), 0u) << "no handler thread has its queue yet";
}

} // namespace
