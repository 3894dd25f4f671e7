// The second stage of the pack load over a real pack
// (tests/support/SystemPack.h): the Zone-0 table, the calendar and the three event logs load in
// their order, and what was posted during start-up reaches the event log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/SystemPack.h"
#include "tests/support/TempStateFolder.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

using testconsole::expectInOrder;

// Searches the cached records from slot 0 up to the write index and matches any part of the text,
// so callers can pass just the fixed start of a message. Were the index to wrap back to 0, records
// at or past it would not be seen, so this suits a log that has taken only a few records. An index
// of 0 gives false.
bool ringHolds(EventLogManager& log, const std::string& text)
{
    for (UINT32 slot = 0; slot < log.GetCachedLogWriteIndex(); ++slot) {
        if (std::string(log.GetCachedRecord(slot).text).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class SystemLoadStages : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // Called for its side effect alone: the manager is obtained after the base set-up and
        // before the configuration is deleted. The assertion that follows is fatal, so a failed
        // delete keeps the test body from running.
        manager();
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
    }
};

TEST_F(SystemLoadStages, TheSecondStageLoadsTheZone0TableTheCalendarAndTheLogsInOrder)
{
    // The checks inside run against the loaded pack, while the order of the messages can be judged
    // only from the text returned once the body has ended.
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        EXPECT_TRUE(pack.startUp());
        EXPECT_TRUE(manager().mEventLog->IsLoaded());
        EXPECT_TRUE(manager().mUserEventLog->IsLoaded());
        EXPECT_TRUE(manager().mDiskLog->IsLoaded());
        // The boot record waited for the load and was written by it.
        EXPECT_TRUE(ringHolds(*manager().mEventLog, "SYSTEM BOOTING:"));
        EXPECT_TRUE(ringHolds(*manager().mEventLog, "ELM: created metadata in zone "));
        Zone0InfoTable& table = Zone0InfoTable::GetInstance();
        // These three entries must each span exactly one log area; the streamed number tells which
        // entry failed.
        for (UINT32 entry : {4u, 24u, 12u}) {
            EXPECT_EQ(table.GetEntry(entry)->length, EventLogManager::kAreaSize) << entry;
        }
    });
    // Each loader's "passed" stands before the next loader's "called", so loads that overlap or
    // swap places fail here.
    expectInOrder(output,
                  {"ZoneManager Initialize passed", "Zone0InfoTable Initialize passed",
                   "Calendar Server Initialize passed", "ZMDT flushed", "Zone0InfoTable LoadDiskPack called",
                   "Zone0InfoTable LoadDiskPack passed", "CalServ LoadDiskPack called", "CalServ LoadDiskPack passed",
                   "EventLogManager LoadDiskPack called", "EventLogManager LoadDiskPack passed",
                   "UserEventLogManager LoadDiskPack called", "UserEventLogManager LoadDiskPack passed",
                   "DiskLog LoadDiskPack called", "DiskLog LoadDiskPack passed"});
}

} // namespace
