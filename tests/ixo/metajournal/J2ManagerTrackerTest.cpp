// The metadata journal behind the I/O trackers, as the process wires it to
// the base: each tracker's journal set, the calls a tracker hands on, and a
// commit without a pack.
#include "ixo/metajournal/J2Manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/LockTestThreads.h"
#include "tests/support/SlabsInUse.h"

namespace {

using Extending = ExtendingLockObject::ExtendingExclusiveLockInstance;
using threadtest::runOnThread;

// SetUp reaches for SystemManager before each test body, so the trackers built there find the
// journal already wired in.
class J2ManagerTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { SystemManager::GetInstance(); }

    // Stages one write for the transaction, as the journal's writeData does.
    static void stageWrite(IOTracker& iot) { ATOMIC_INC32(&iot.cop->writeCount); }
};

// A sub-tracker built from another tracker shares its set pointer, so one transaction has one set
// however many trackers work for it.
TEST_F(J2ManagerTrackerTest, EachTransactionHasASetThatRecordsItsId)
{
    IOTracker iot(IOTracker::READ);
    ASSERT_NE(iot.set, nullptr);
    EXPECT_EQ(iot.set->transID, iot.getID()) << "the journal set records the id";
    IOTracker sub(iot);
    EXPECT_EQ(sub.set, iot.set);
    const UINT64 old = iot.getID();
    // The set took its id when the tracker was built. Renewing the tracker's id does not write
    // through to the set, so the two may differ from here on.
    runOnThread("tRenew", 100, [&] { iot.renewID(); });
    EXPECT_EQ(iot.set->transID, old) << "the set keeps the id it was given";
}

TEST_F(J2ManagerTrackerTest, TheJournalServesTheFlushFlagTheClidsAndThePayload)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(iot.setFlushFlag().value, StatusCode::Success);
    EXPECT_EQ(iot.set->flags & J2set::kFlushFlag, J2set::kFlushFlag);
    CacheTrackerObject clid(0, 0, 0, &iot);
    // addClid() is called without an argument below, so mClid must be set first for the journal to
    // have something to add.
    iot.mClid = &clid;
    EXPECT_EQ(iot.addClid().value, StatusCode::Success);
    EXPECT_EQ(iot.set->clids.remove(), &clid) << "a null clid stands for the tracker's own";
    EXPECT_TRUE(clid.mDirty) << "dirty until the commit hands it to the journal";
    // No commit follows in this test, so the clid that addClid left dirty is cleaned by hand
    // before it goes out of scope.
    clid.MarkRangeClean();
    // Starts at 99 so that the 0 read back proves the call wrote the value.
    unsigned long payload = 99;
    EXPECT_EQ(iot.getMaxPayloadNeeded(payload).value, StatusCode::Success);
    EXPECT_EQ(payload, 0u);

    // The tracker outlives its set here. The journal then answers with an error code, and the
    // payload query uses a different one from the other two calls.
    J2Manager::GetInstance()->deallocateSet(iot);
    EXPECT_EQ(iot.setFlushFlag().value, StatusCode::UnknownTransaction);
    EXPECT_EQ(iot.addClid().value, StatusCode::UnknownTransaction);
    EXPECT_EQ(iot.getMaxPayloadNeeded(payload).value, StatusCode::NotFound);
}

TEST_F(J2ManagerTrackerTest, WithoutADiskPackStagedWritesAreNotCommittedAndTheLocksStay)
{
    ExtendingLockObject lock("eNoPack", 0);
    runOnThread("tNoPack", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        {
            // The instance ends with this block, yet the lock stays extended to the tracker. That
            // is what the refused commit must leave in place.
            Extending held(&lock, iot);
        }
        stageWrite(iot);
        EXPECT_EQ(iot.commit().value, StatusCode::DiskPackNotLoaded);
        EXPECT_TRUE(lock.isExtending(iot));
        EXPECT_FALSE(iot.hasCommitted());
        // What the journal does once it has a pack, so that the tracker may go.
        ATOMIC_INC32(&iot.cop->commitCount);
        // With writeCount and commitCount both 1, the tracker can release its locks and be
        // destroyed without asserting.
        iot.lockRelease();
    });
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(J2ManagerTrackerTest, EverySetGoesBackWithItsTransaction)
{
    const UINT32 before = slabsInUse<J2set>();
    runOnThread("tSets", 100, [] {
        for (int round = 0; round < 100; ++round) {
            // Even rounds read and odd rounds write, 50 of each, so a set kept back by either kind
            // would raise the slab count.
            IOTracker iot(round % 2 == 0 ? IOTracker::READ : IOTracker::WRITE);
            IOTracker sub(iot);
            EXPECT_EQ(sub.commit().value, StatusCode::Success);
        }
    });
    EXPECT_EQ(slabsInUse<J2set>(), before);
}

class J2ManagerTrackerDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        SystemManager::GetInstance();
    }
};

TEST_F(J2ManagerTrackerDeathTest, StagedWritesRefusedWithoutAPackAreNeverCommitted)
{
    // EXPECT_EXIT matches only the child's stderr, hence the redirection of stdout first. The
    // pattern joins its parts with (.|\n)* because the output spans several lines.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            runOnThread("tMisuse", 100, [] {
                IOTracker iot(IOTracker::WRITE);
                ATOMIC_INC32(&iot.cop->writeCount);
                (void)iot.commit(); // refused: the tracker then asserts as it goes
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "IGNORING COMMIT ON UNLOADED PACK(.|\n)*Assertion failed: cop->writeCount \\(1\\) asserted to be  == "
        "cop->commitCount \\(0\\)(.|\n)*~IOTracker");
}

} // namespace
