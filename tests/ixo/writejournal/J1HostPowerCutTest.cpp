// Power cuts of the journal's whole host path (J1HostPowerCut.h), in
// asynchronous and synchronous mode, at each of its moments: the next
// start replays what the journal memory holds, and every sector reads back
// as its last acknowledged write left it, or as a later unacknowledged one
// did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CachedEventLog.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/J1HostPowerCut.h"

namespace {

using j1harness::HostCut;
using j1harness::Moment;

const std::vector<UINT32> kLuns{0, 1};

class J1HostPowerCut : public ::testing::TestWithParam<HostCut> {};

TEST_P(J1HostPowerCut, EverySectorReadsAsItsLastAcknowledgedWriteOrALaterOne)
{
    j1harness::HostPowerCut powerCut(GetParam(), kLuns);
    regionstack::Stages& stages = powerCut.stages();
    ASSERT_TRUE(powerCut.cut()) << stages.output();
    const std::vector<j1harness::AckedWrite> acked = powerCut.acknowledged();
    ASSERT_FALSE(acked.empty());

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201"));
        j1harness::expectLunsAsAcknowledgedOrLater(powerCut.handlers(), acked, kLuns);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, J1HostPowerCut,
    ::testing::Values(HostCut{"AsyncAfterAcknowledgements", false, Moment::AfterAcknowledgements, 150, 1},
                      HostCut{"AsyncMidElement", false, Moment::MidElement, 9, 2},
                      HostCut{"AsyncMidFlush", false, Moment::MidFlush, 90, 3},
                      HostCut{"SyncAfterAcknowledgements", true, Moment::AfterAcknowledgements, 60, 4},
                      HostCut{"SyncMidElement", true, Moment::MidElement, 5, 5},
                      HostCut{"SyncMidFlush", true, Moment::MidFlush, 40, 6}),
    [](const ::testing::TestParamInfo<HostCut>& info) { return std::string(info.param.name); });

} // namespace
