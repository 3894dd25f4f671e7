// After a power cut with the battery on, a start in read-only mode leaves
// the journal as it found it: nothing is replayed, nothing reaches the
// disks, and the tags stay for the next read-write start, which replays
// them all, so that every acknowledged write reads back. Booted, the
// journal also goes through a mains loss in between: hibernated, and
// copied back at the next boot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ixo/foundation/FlashConfigData.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1BootedUnit.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/TempStateFolder.h"

namespace {

constexpr UINT64 kWindowSectors = 16384;
constexpr UINT32 kWrites = 40;
const std::vector<UINT32> kLuns{0, 1};

namespace fs = std::filesystem;

// Every disk's image.
std::vector<uLong> imagesOf(systempack::SystemPack& pack)
{
    std::vector<std::string> images;
    for (const regionstack::Disk& disk : pack.stack().diskList()) {
        images.push_back(pack.stack().disks().imagePath(disk.slot));
    }
    return j1harness::imageDigests(images);
}

// Read-only, the event log writes nothing: what is posted waits among its
// pre-log entries, which the console's cached log shows after the ring.
bool inCachedLog(const std::string& text)
{
    return testwait::eventually(
        [&text] { return consoletest::run({"cachedlog"}).output.find(text) != std::string::npos; });
}

// Nothing written waits in a drive's cache either.
void expectNothingCached(systempack::SystemPack& pack)
{
    for (const regionstack::Disk& disk : pack.stack().diskList()) {
        EXPECT_EQ(pack.stack().disks().cachedBytes(disk.slot), 0u) << "slot " << disk.slot;
    }
}

TEST(J1PowerCutReadOnly, AReadOnlyStartKeepsTheTagsAndTheNextStartReplaysThem)
{
    j1harness::PowerCut powerCut(kLuns);
    ASSERT_TRUE(powerCut.cut(j1harness::workload(kWrites, kWindowSectors))) << powerCut.stages().output();
    ASSERT_EQ(powerCut.taken(), kWrites);
    const UINT32 tags = powerCut.tagsLeft();
    ASSERT_GT(tags, 0u);
    regionstack::Stages& stages = powerCut.stages();

    stages.runKilled(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32("readonly", 1).value, StatusCode::Success);
        const std::vector<uLong> before = imagesOf(pack);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(inCachedLog(" READ-ONLY mode; replay skipped & " + std::to_string(tags) + " tags preserved"));
        EXPECT_EQ(j1harness::tagsToReplay(), tags);
        expectNothingCached(pack);
        EXPECT_EQ(imagesOf(pack), before) << "a read-only start writes nothing to the disks";
    });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.run(4, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed " + std::to_string(tags) +
                                           " tags written ["));
        j1harness::expectLunsAsAcknowledged(powerCut.acknowledged(), kLuns, kWindowSectors);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

class J1ReadOnlyBoot : public teststate::TempFolderTest {};

TEST_F(J1ReadOnlyBoot, TheTagsKeptReadOnlyGoThroughAMainsLossAndTheNextBootReplaysThem)
{
    j1harness::PowerCut powerCut(kLuns);
    ASSERT_TRUE(powerCut.cut(j1harness::workload(kWrites, kWindowSectors))) << powerCut.stages().output();
    const UINT32 tags = powerCut.tagsLeft();
    ASSERT_GT(tags, 0u);
    regionstack::Stages& stages = powerCut.stages();
    if (!childtest::isChild()) {
        const fs::path root(this->root());
        const j1harness::BootedUnit unit(stages, root / "unit", j1harness::batteryKeptMemory(root / "donor"));
        UINT32 kept = 0;
        ASSERT_NO_FATAL_FAILURE(j1harness::bootReadOnlyThroughMainsLoss(unit, kept));
        EXPECT_EQ(kept, tags);
    }
    ASSERT_FALSE(HasFailure());

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED"));
        j1harness::expectLunsAsAcknowledged(powerCut.acknowledged(), kLuns, kWindowSectors);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
