// A power cut of the journal's whole host path in the middle of an element,
// asynchronous (J1HostPowerCut.h), then the appliance booted on what it
// left: read-only (the tags kept), through a mains loss (hibernated and
// copied back), and read-write (replayed). Every sector then reads back as
// its last acknowledged write left it, or as a later unacknowledged one did.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/CachedEventLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/J1BootedUnit.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/J1HostPowerCut.h"
#include "tests/support/TempStateFolder.h"

namespace {

namespace fs = std::filesystem;

const std::vector<UINT32> kLuns{0, 1};

class J1HostPowerCutBoot : public teststate::TempFolderTest {};

TEST_F(J1HostPowerCutBoot, TheBootedChainLeavesEverySectorAsItsLastAcknowledgedWriteOrALaterOne)
{
    j1harness::HostPowerCut powerCut({"AsyncMidElement", false, j1harness::Moment::MidElement, 9, 2}, kLuns);
    regionstack::Stages& stages = powerCut.stages();
    ASSERT_TRUE(powerCut.cut()) << stages.output();
    const std::vector<j1harness::AckedWrite> acked = powerCut.acknowledged();
    ASSERT_FALSE(acked.empty());
    if (!childtest::isChild()) {
        const fs::path root(this->root());
        const j1harness::BootedUnit unit(stages, root / "unit", j1harness::batteryKeptMemory(root / "donor"));
        UINT32 kept = 0;
        ASSERT_NO_FATAL_FAILURE(j1harness::bootReadOnlyThroughMainsLoss(unit, kept));
    }
    ASSERT_FALSE(HasFailure());

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED"));
        j1harness::expectLunsAsAcknowledgedOrLater(powerCut.handlers(), acked, kLuns);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
