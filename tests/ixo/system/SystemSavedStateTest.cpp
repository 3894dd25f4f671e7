// The system manager's record in Zone-0 entry 11, the ordered unload of
// the pack and the read-only load, over the second load stage of a real
// pack on the region stack's disks (tests/support/SystemPack.h), and of a
// unit without disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/tickLib.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/SystemPack.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace {

using cachedlog::eventInLog;
using cachedlog::eventPosted;
using childtest::passesInChild;

SystemManager& manager() { return *SystemManager::GetInstance(); }

constexpr UINT32 kEntry = SystemManager::kSavedStateZ0Entry;
constexpr unsigned long kRecordSectors = 8;

struct Record {
    UINT32 words[1024];
};

Record readRecord()
{
    Record record{};
    Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kEntry);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(
        manager()
            .pMetaDataTracker->ReadThroughCache(record.words, kRecordSectors, entry->zone, entry->startOffset, iot)
            .value,
        StatusCode::Success);
    return record;
}

void writeRecord(std::vector<UINT32> fields)
{
    Record record{};
    std::copy(fields.begin(), fields.end(), record.words);
    Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kEntry);
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(
        manager()
            .pMetaDataTracker->WriteThroughCache(record.words, kRecordSectors, entry->zone, entry->startOffset, iot)
            .value,
        StatusCode::Success);
    (void)iot.commit();
}

class SystemSavedState : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        manager();
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
    }

    // In the child: start-up on a unit without disks.
    static void bringUp()
    {
        vx::clockScaleSet(systempack::kClockScale);
        ASSERT_TRUE(nvramregions::create() && manager().Initialize(false, false, false, false, 0));
    }

    // In the child: start-up on the pack's disks, and the pack loaded.
    static void bringUp(systempack::SystemPack& pack) { ASSERT_TRUE(pack.startUp()); }
};

TEST_F(SystemSavedState, TheFirstSaveCreatesEntry11AndTheLoadedPackReadsRunningOn)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack);
        Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kEntry);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->userSignature)), "SM-Z0IT");
        EXPECT_EQ(entry->userSignature[7], 0);
        EXPECT_EQ(entry->version, 2u);
        EXPECT_EQ(entry->length, 4096u);
        const Record record = readRecord();
        EXPECT_EQ(record.words[0], 11u);
        EXPECT_EQ(record.words[1], 2u);
        EXPECT_EQ(record.words[2], static_cast<UINT32>(SystemManager::RUNNING));
        EXPECT_EQ(record.words[3], static_cast<UINT32>(SystemManager::ON));
        EXPECT_EQ(record.words[4], manager().transTierMode);
        EXPECT_EQ(record.words[5], manager().transTierSize);
        for (UINT32 word = 6; word < 1024; ++word) {
            EXPECT_EQ(record.words[word], 0u) << word;
        }
    });
    // A fresh pack has no record yet: the first load finds none.
    EXPECT_NE(output.find("SM: No Z0IT!"), std::string::npos) << output;
}

// A save whose entry zone 0 has no room for is posted as failed and
// writes nothing: an unused entry's offset is the table's own.
TEST_F(SystemSavedState, ASaveWithoutRoomInZone0FailsAndLeavesTheTable)
{
    systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack);
        Zone0InfoTable& table = Zone0InfoTable::GetInstance();
        IOTracker iot(IOTracker::WRITE);
        // The record's area taken by another, and the zone ending after the last area.
        EXPECT_EQ(table.EraseEntry(kEntry, iot).value, StatusCode::Success);
        EXPECT_EQ(table.CreateEntry(40, 1, 4096, "Filler!!", iot)->length, 4096u);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        UINT32 end = 0;
        for (const Zone0InfoTable::z0itSpaceTracker& area : table.getAllocatedSpaceMap()) {
            end = std::max(end, area.end + 1);
        }
        const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
        SystemDrivePackInfo.mZoneSize = end;
        manager().saveState();
        SystemDrivePackInfo.mZoneSize = zoneSize;
        EXPECT_EQ(table.GetEntry(kEntry)->length, 0u);
        EXPECT_TRUE(eventPosted("SM::saveState: FAILED TO WRITE TO ZONE 0, StatusCode::OutOfSpace"));
        (void)table.UnloadDiskPack();
        EXPECT_EQ(table.LoadDiskPack(false).value, StatusCode::Success) << "the table is intact";
    });
}

TEST_F(SystemSavedState, LoadTakesVersionsOneAndTwoAndRefusesOtherRecords)
{
    systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack);
        struct Case {
            std::vector<UINT32> fields;
            bool loaded;
            UINT32 mount, battery, mode, size;
            const char* event; // posted when the record is refused
        };
        const UINT32 unknown = SystemManager::UNKNOWN;
        const UINT32 noIdea = SystemManager::NO_IDEA;
        const Case cases[] = {
            {{11, 1, 2, 0, 1, 55}, true, 2, 0, 0, 20, nullptr},
            {{11, 2, 2, 1, 1, 33}, true, 2, 1, 1, 33, nullptr},
            {{12, 2, 1, 1, 0, 20}, false, unknown, noIdea, 1, 33, "Zone0 content weird, sig = 0xc, ver = 0x2"},
            {{11, 3, 1, 1, 0, 20}, false, unknown, noIdea, 1, 33, "Zone0 content weird, sig = 0xb, ver = 0x3"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fields[0] * 10 + c.fields[1]);
            writeRecord(c.fields);
            EXPECT_EQ(manager().loadSavedState(), c.loaded);
            EXPECT_EQ(manager().mMountState, c.mount);
            EXPECT_EQ(manager().mBatState, c.battery);
            // A refused record leaves the tier as the last good one set it.
            EXPECT_EQ(manager().transTierMode, c.mode);
            EXPECT_EQ(manager().transTierSize, c.size);
            if (c.event != nullptr) {
                EXPECT_TRUE(eventPosted(c.event)) << c.event;
            }
        }
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(Zone0InfoTable::GetInstance().EraseEntry(kEntry, iot).value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_TRUE(manager().loadSavedState());
        EXPECT_EQ(manager().mMountState, unknown);
        EXPECT_EQ(manager().mBatState, noIdea);
    });
}

TEST_F(SystemSavedState, SavesFromSeveralThreadsLeaveAWholeRecord)
{
    systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack);
        {
            std::vector<std::unique_ptr<threadtest::Runner>> savers;
            for (UINT32 task = 0; task < 4; ++task) {
                savers.push_back(std::make_unique<threadtest::Runner>("tSaver", 120, [task] {
                    for (int save = 0; save < 50; ++save) {
                        manager().transTierSize = task * 100 + static_cast<UINT32>(save);
                        manager().saveState();
                    }
                }));
            }
        }
        const Record record = readRecord();
        EXPECT_EQ(record.words[0], 11u);
        EXPECT_EQ(record.words[1], 2u);
        EXPECT_TRUE(manager().loadSavedState());
    });
}

TEST_F(SystemSavedState, UnloadWalksTheManagersInOrderAndLeavesStandbyOn)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    stages.run(2, [&] {
        systempack::SystemPack pack(stages);
        bringUp(pack);
        EXPECT_EQ(manager().LoadDiskPackReadOnly().value, StatusCode::InternalError);
        EXPECT_EQ(manager().UnloadDiskPackReadOnly().value, StatusCode::InternalError);
        EXPECT_FALSE(manager().mReadOnlyPackLoaded);
        // Kept while loaded (the unload lets the records go); the images
        // are the same files, so what the unload writes is kept too.
        // The logs' writers are held off: a record written while the
        // unload's check compares zone 0's cached sectors with the disks
        // leaves its window before its transaction commits.
        qvAtomicSet32(&EventLogManager::delayELMwrites, 1);
        pack.keep(stages);
        EXPECT_TRUE(manager().UnloadDiskPack());
        EXPECT_FALSE(manager().mDiskPackLoaded);
        // All three logs let the pack go, so that a later load finds them
        // unloaded.
        EXPECT_FALSE(manager().mEventLog->IsLoaded());
        EXPECT_FALSE(manager().mUserEventLog->IsLoaded());
        EXPECT_FALSE(manager().mDiskLog->IsLoaded());
        // The unloaded pack has no disks left to flush: the unit's
        // power-off, which follows the unload, spins them down.
        for (const regionstack::Disk& disk : pack.stack().diskList()) {
            pack.stack().disks().spinDown(disk.slot);
        }
    });
    const std::string unloadOutput = stages.output();
    // The record the unload left is STANDBY with the battery ON: the next
    // load reads it so.
    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(bringUp(pack));
        EXPECT_TRUE(manager().mCleanPowerCycle);
    });
    EXPECT_NE(stages.output().find("SM: System was rebooted from standby and battery was apparently ON"),
              std::string::npos)
        << stages.output();
    testconsole::expectInOrder(unloadOutput, {"DiskPackManager UnloadDiskPack passed",
                                              "J2Manager UnloadDiskPack passed", "UnloadDiskPack completed"});
}

TEST_F(SystemSavedState, WithoutAPackUnloadFailsSilentlyAndTheReadOnlyLoadIsRefused)
{
    const std::string output = passesInChild([] {
        bringUp();
        EXPECT_EQ(testconsole::withoutPrefillWorkerStarts(
                      testconsole::consoleOf([] { EXPECT_FALSE(manager().UnloadDiskPack()); })),
                  "");
        EXPECT_EQ(manager().UnloadDiskPackReadOnly().value, StatusCode::DiskPackNotLoaded);
        // A unit without disks has no regions to load.
        EXPECT_EQ(manager().LoadDiskPackReadOnly().value, StatusCode::RM_NoDisks);
        EXPECT_FALSE(manager().mReadOnlyPackLoaded);
    });
    EXPECT_NE(output.find("RM::LoadDiskPack failed, zero disks available to load"), std::string::npos) << output;
}

// The pack's own start checks the pack on a read-only load before it
// commits; the second stage then loads it for writing.
TEST_F(SystemSavedState, TheStartUpLoadsThePackReadOnlyAndUnloadsItBeforeTheSecondStage)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack);
        EXPECT_FALSE(manager().mReadOnlyPackLoaded);
    });
    testconsole::expectInOrder(
        output, {"RegionManager LoadDiskPackReadOnly called", "RegionManager LoadDiskPackReadOnly passed",
                 "ZoneManager LoadDiskPackReadOnly called", "ZoneManager LoadDiskPackReadOnly passed",
                 "READ-ONLY load complete", "ZoneManager UnloadDiskPackReadOnly called",
                 "ZoneManager UnloadDiskPackReadOnly passed", "RegionManager UnloadDiskPackReadOnly called",
                 "RegionManager UnloadDiskPackReadOnly passed", "RegionManager LoadDiskPack called"});
}

} // namespace

namespace {

// How the previous run ended, as the next load reads it from the record.
struct PreviousRun {
    const char* name;
    UINT32 mount;
    UINT32 battery;
    bool clean;
    const char* report; // posted, or printed for a standby
};

class SavedStateNextLoad : public SystemSavedState, public ::testing::WithParamInterface<PreviousRun> {};

TEST_P(SavedStateNextLoad, ReportsHowThePreviousRunEnded)
{
    const PreviousRun c = GetParam();
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    // The previous run: its pack loaded, the record left as it ended.
    stages.run(2, [&] {
        systempack::SystemPack pack(stages);
        bringUp(pack);
        writeRecord({11, 2, c.mount, c.battery, 0, 20});
        pack.keep(stages);
    });
    // The next run's load reads it.
    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(bringUp(pack));
        EXPECT_EQ(manager().mCleanPowerCycle, c.clean);
        if (c.mount != SystemManager::STANDBY) {
            EXPECT_TRUE(eventPosted(c.report));
        }
        const Record record = readRecord();
        EXPECT_EQ(record.words[2], static_cast<UINT32>(SystemManager::RUNNING));
        EXPECT_EQ(record.words[3], static_cast<UINT32>(SystemManager::ON));
    });
    EXPECT_NE(stages.output().find(c.report), std::string::npos) << stages.output();
}

const PreviousRun kPreviousRuns[] = {
    {"Booting", SystemManager::BOOTING, SystemManager::ON, true, "SM: previous BOOT was INCOMPLETE"},
    {"Running", SystemManager::RUNNING, SystemManager::ON, false, "SM: POWER CYCLE WAS NOT DONE FROM STANDBY"},
    {"Unknown", SystemManager::UNKNOWN, SystemManager::ON, false, "SM: UNKNOWN SYSTEM STATE, POSSIBLE CLEARDISK?"},
    {"Standby", SystemManager::STANDBY, SystemManager::OFF, true,
     "SM: System was rebooted from standby and battery was apparently OFF"},
};

INSTANTIATE_TEST_SUITE_P(Records, SavedStateNextLoad, ::testing::ValuesIn(kPreviousRuns),
                         [](const ::testing::TestParamInfo<PreviousRun>& info) { return info.param.name; });

} // namespace
