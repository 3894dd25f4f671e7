// The synchronous-completion rule: while writes the host waits for come
// in, one of them empties J1 at most once per full-drain interval; writes
// already answered drain only while such a write is pending. The last
// drain's time is set back by the case's interval, so no case waits for
// the clock.
#include <gtest/gtest.h>

#include "ixo/foundation/TimeBase.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/Eventually.h"

namespace {

class WriteJournalSyncCompletion : public J1TagTest {};

struct Completion {
    const char* name;
    bool synchronous;    // the host still waits for the write
    bool pendingBefore;  // such a write came in since the last drain
    UINT64 sinceDrainMs; // since the last full drain
    bool drains;
    bool pendingAfter;
};

TEST_F(WriteJournalSyncCompletion, AtMostOneFullDrainPerInterval)
{
    WriteJournal& journal = *WriteJournal::GetInstance();
    ASSERT_EQ(journal.Initialize().value, StatusCode::Success);
    // A last drain a second back must lie after the time base's start.
    ASSERT_TRUE(testwait::eventually([] { return getTimebase() > 1000000 * timebase_us(); }));
    const Completion cases[] = {
        {"answered, nothing pending", false, false, 1000, false, false},
        {"answered while pending, 0.4 s", false, true, 400, false, true},
        {"answered while pending, 0.5 s", false, true, 500, true, false},
        {"waiting host, 0.4 s", true, false, 400, false, true},
        {"waiting host, 0.5 s", true, false, 500, true, false},
        {"waiting host again, 0.5 s", true, true, 500, true, false},
    };
    for (const Completion& c : cases) {
        SCOPED_TRACE(c.name);
        journal.pendingSyncCompletion = c.pendingBefore;
        const UINT64 lastDrain = getTimebase() - c.sinceDrainMs * 1000 * timebase_us();
        journal.lastFullDrain = lastDrain;
        const UINT32 drainsBefore = tags->GetFlushReasonCount(SyncIO);
        journal.CompleteWriteProcessing(c.synchronous);
        EXPECT_EQ(tags->GetFlushReasonCount(SyncIO), drainsBefore + (c.drains ? 1 : 0));
        EXPECT_EQ(journal.pendingSyncCompletion, c.pendingAfter);
        if (c.drains) {
            EXPECT_GT(journal.lastFullDrain, lastDrain);
        } else {
            EXPECT_EQ(journal.lastFullDrain, lastDrain);
        }
    }
}

} // namespace
