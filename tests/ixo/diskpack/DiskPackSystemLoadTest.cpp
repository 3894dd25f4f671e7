// The pack's start under the system manager's own start-up and second
// load stage, on real packs (tests/support/SystemPack.h): a missing disk
// that a zone cannot do without, a second stage that fails, and a second
// pack loaded in the same process.
#include <gtest/gtest.h>

#include <string>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/SystemPack.h"

namespace {

using regionstack::Stages;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }
SystemManager& manager() { return *SystemManager::GetInstance(); }

// Three disks: zones 0 and 1 and the metadata zones mirrored, and one
// zone kept twice on LD 2 alone, which nothing else holds.
void layPackWithASelfMirroredZoneOnLd2(const Stages& stages)
{
    systempack::layNewPack(stages, 3, [](ZoneLayout& layout) {
        unsigned long zone = 0;
        ASSERT_EQ(layout.AddZone(ZoneLayout::Entry::SelfMirrored, {2}, zone).value, StatusCode::Success);
    });
}

TEST(DiskPackSystemLoad, AMissingDiskThatAZoneCannotDoWithoutPreventsTheLoad)
{
    Stages stages;
    stages.run(1, [&] { layPackWithASelfMirroredZoneOnLd2(stages); });
    stages.removeImage(2);
    stages.run(2, [&] {
        systempack::SystemPack unit(stages);
        EXPECT_FALSE(unit.startUp());
        EXPECT_FALSE(pack().diskPackLoadedOrLoading());
        EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::CRITICAL_DISKS_MISSING);
        EXPECT_FALSE(manager().mDiskPackLoaded);
    });
    const std::string& output = stages.output();
    EXPECT_EQ(childtest::occurrences(output, "DPM::packViable: ZM identifies missing disk LD #2 as CRITICAL"), 1u)
        << output;
    EXPECT_EQ(childtest::occurrences(output, "219:"), 1u) << output;
    EXPECT_NE(output.find("Disk pack not viable - attempting log dump"), std::string::npos) << output;
    EXPECT_NE(output.find("NO LOADABLE DISK PACK FOUND"), std::string::npos) << output;
    EXPECT_EQ(childtest::occurrences(output, "COMMITTING TO LOAD"), 0u) << output;
}

// A second stage that fails after the commit point leaves the pack
// unloaded, and every later start in the process is refused with the
// banner; the next process loads the same disks.
TEST(DiskPackSystemLoad, AFailedSecondStageLocksLoadsOutUntilTheNextStart)
{
    Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    stages.run(2, [&] {
        systempack::SystemPack unit(stages);
        const auto failZoneLoad = [] {
            EXPECT_EQ(consoletest::run({"apiError", "zm", "enable", "LoadDiskPack.BadMetadata"}).result, 0);
        };
        EXPECT_FALSE(unit.startUp(true, failZoneLoad));
        EXPECT_TRUE(pack().loadLockedOut());
        EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::METADATA_BAD);
        EXPECT_EQ(pack().GetDis().logicalDiskBm(), 0u) << "the master record is cleared down";
        (void)consoletest::run({"apiError", "zm", "disable", "LoadDiskPack.BadMetadata"});
        const std::string refused = testconsole::consoleOf([] { pack().doWarmStart(false, false); });
        EXPECT_NE(refused.find(" DISK PACK LOADING HAS BEEN LOCKED OUT DUE TO EARLIER FAILURE\n"
                               "                 REBOOT TO CLEAR THIS CONDITION\n"),
                  std::string::npos)
            << refused;
        EXPECT_FALSE(pack().diskPackLoadedOrLoading());
    });
    const std::string failed = stages.output();
    stages.run(3, [&] {
        systempack::SystemPack unit(stages);
        EXPECT_TRUE(unit.startUp());
        EXPECT_FALSE(pack().loadLockedOut());
    });
    EXPECT_NE(failed.find("DiskPackManager::diskPackLoadStatus: load failed, clearing down master DIS on 0x"),
              std::string::npos)
        << failed;
    EXPECT_EQ(childtest::occurrences(failed, "COMMITTING TO LOAD"), 1u) << "the refused start discovers nothing:\n"
                                                                        << failed;
}

// Pack A loaded and unloaded, then pack B made of the same disks on a
// clear-disk load: every manager's second stage runs a second time in one
// process.
TEST(DiskPackSystemLoad, ASecondPackLoadsAfterTheFirstInOneProcess)
{
    Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    stages.run(2, [&] {
        systempack::SystemPack unit(stages);
        ASSERT_TRUE(unit.startUp());
        const DiskPackId first = pack().GetDis().packId;
        ASSERT_TRUE(manager().UnloadDiskPack());
        ASSERT_FALSE(pack().diskPackLoadedOrLoading());
        EXPECT_FALSE(Zone0InfoTable::GetInstance().IsLoaded()) << "the unload lets pack A's table go";
        (void)manager().LoadDiskPack(true);
        EXPECT_TRUE(pack().diskPackLoaded());
        EXPECT_TRUE(manager().mDiskPackLoaded);
        EXPECT_NE(pack().GetDis().packId, first);
        EXPECT_TRUE(manager().mEventLog->IsLoaded());
        EXPECT_TRUE(manager().mDiskLog->IsLoaded());
    });
    const std::string& output = stages.output();
    EXPECT_EQ(childtest::occurrences(output, "COMMITTING TO LOAD"), 2u) << output;
    EXPECT_EQ(childtest::occurrences(output, "CREATING A NEW DISK PACK, cleardisk is true"), 1u) << output;
}

} // namespace
