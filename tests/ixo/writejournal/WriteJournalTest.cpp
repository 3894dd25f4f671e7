// The write journal object at start-up: its replay area in the journal
// memory and its synchronous-completion state.
#include <gtest/gtest.h>

#include "ixo/foundation/TimeBase.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/nvram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

using WriteJournalStart = teststate::TempStateFolderTest;

TEST_F(WriteJournalStart, InitializeFindsTheReplayAreaAndClearsTheSyncState)
{
    // Initialize looks its replay area up in the journal memory, so the regions must be started
    // first; without them it returns InitFailed, as the next test shows.
    ASSERT_EQ(nvramregions::start().value, StatusCode::Success);
    WriteJournal* journal = WriteJournal::GetInstance();
    // Both fields get values that differ from the cleared state, so the checks below pass only if
    // Initialize resets them.
    journal->pendingSyncCompletion = true;
    journal->lastFullDrain = 99;
    ASSERT_EQ(journal->Initialize().value, StatusCode::Success);
    EXPECT_EQ(journal->pJ1ReplayArea, nvram::GetInstance()->GetBuffer(nvram::J1PARTITIONID));
    EXPECT_EQ(journal->j1TagSize, 0x40200u);
    EXPECT_EQ(nvram::GetInstance()->GetBufferSize(nvram::J1PARTITIONID), journal->j1TagSize);
    EXPECT_FALSE(journal->pendingSyncCompletion);
    EXPECT_EQ(journal->lastFullDrain, 0u);
    // With zero ticks per microsecond the next check would compare against 0 and accept an
    // interval that was never set.
    ASSERT_NE(timebase_us(), 0u);
    // Half a second in time base ticks: at 512 ticks per microsecond, 256,000,000.
    EXPECT_EQ(journal->fullDrainInterval, timebase_us() * 500000);
}

TEST_F(WriteJournalStart, WithoutTheJournalMemoryNeitherStarts)
{
    // Run in a child process, so the singletons' failed start stays out of this one. Exit code 2
    // means no regions, 1 a failed check, 0 success.
    childtest::Outcome child = childtest::inChild([] {
        // The regions exist but the NVRAM service never ran: no partition.
        if (!nvramregions::create()) {
            return 2;
        }
        J1Tag* tags = J1Tag::GetInstance();
        const bool tagsFailed = tags->LoadDiskPack().value == StatusCode::InitFailed;
        const bool noRecord = tags->AllocateTagMaybeUseReserved(false) == nullptr && tags->numTagsAllocated() == 0;
        // Kept out of the && chain below: short-circuiting would skip Initialize, and with it the
        // second message sought in the output.
        const bool journalFailed = WriteJournal::GetInstance()->Initialize().value == StatusCode::InitFailed;
        return tagsFailed && noRecord && journalFailed ? 0 : 1;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("J1 failed to get NVRAM buffer address"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("WJ:Init failed to get NVRAM buffer address"), std::string::npos) << child.output;
}

} // namespace
