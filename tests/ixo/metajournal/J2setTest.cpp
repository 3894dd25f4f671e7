// Staging in a transaction's atomic set: every write a record of its own in
// staging order, viewing the caller's data; the journal space each slot
// needs and the limits of one journalette; the count of open sets over
// sub-trackers, threads and families that go without their commit.
#include "ixo/metajournal/J2set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/SlabsInUse.h"
#include "tests/support/ThreadRunner.h"

namespace {

J2Manager& j2() { return *J2Manager::GetInstance(); }

DataWindow filled(unsigned long bytes, UINT8 fill)
{
    // The vector goes away on return, so the window has to hold the bytes itself.
    DataWindow window(bytes, 0, bytes);
    std::vector<UINT8> data(bytes, fill);
    DataBuffer buffer{static_cast<UINT32>(bytes), data.data()};
    (void)window.Write(buffer); // fresh memory: cannot fail
    return window;
}

StatusCode stage(IOTracker& iot, UINT16 slot, UINT64 lba, DataWindow& window)
{
    return j2().writeData(slot, window, lba, iot);
}

// Lets a family with staged writes go as after a commit that the journal
// skipped: the tracker may then be destroyed, its set with it.
void skipCommit(IOTracker& iot) { ATOMIC_INC32(&iot.cop->commitCount); }

using Staged = std::tuple<UINT16, UINT64, unsigned long>; // slot, lba, bytes

// Lists the set's writes in staging order by following next, and checks that last names the final
// record, or is null when there are none.
std::vector<Staged> stagedOf(const J2set& set)
{
    std::vector<Staged> staged;
    const J2subTran* last = nullptr;
    for (const J2subTran* write = set.first; write != nullptr; last = write, write = write->next) {
        staged.emplace_back(write->drive, write->lba, write->window.GetLength());
    }
    EXPECT_EQ(set.last, last);
    return staged;
}

class J2setTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemManager::GetInstance();
        // The manager and the pool are shared by the whole process, so the tests compare with
        // these starting values and not with zero.
        mOpenBefore = j2().openSetCount();
        mWritesBefore = slabsInUse<J2subTran>();
    }
    // Every set the test opened has ended and its writes are released.
    void TearDown() override
    {
        // The trackers are locals of the test body and are already destroyed here, so a set or
        // write still counted has outlived its family.
        EXPECT_EQ(j2().openSetCount(), mOpenBefore);
        EXPECT_EQ(slabsInUse<J2subTran>(), mWritesBefore);
    }

    UINT32 mOpenBefore = 0;
    UINT32 mWritesBefore = 0;
};

TEST_F(J2setTest, EveryWriteIsStagedOnItsOwnInOrderAndViewsTheCallersData)
{
    IOTracker iot(IOTracker::WRITE);
    // Starts at a value other than the expected 0, so that the check proves the call wrote its
    // output.
    unsigned long payload = 1;
    ASSERT_EQ(iot.getMaxPayloadNeeded(payload).value, StatusCode::Success);
    EXPECT_EQ(payload, 0u) << "a fresh set";

    DataWindow block = filled(4096, 0x11);
    DataWindow sector = filled(512, 0x22);
    DataWindow two = filled(1024, 0x33);
    ASSERT_EQ(stage(iot, 2, 100, block).value, StatusCode::Success);
    ASSERT_EQ(stage(iot, 2, 100, sector).value, StatusCode::Success); // repeats the first's head
    ASSERT_EQ(stage(iot, 4, 8, two).value, StatusCode::Success);
    ASSERT_EQ(stage(iot, 2, 102, two).value, StatusCode::Success);
    // The second write lies wholly inside the first and still keeps its own record: nothing is
    // merged or cut by block address here.
    EXPECT_EQ(stagedOf(*iot.set), (std::vector<Staged>{{2, 100, 4096}, {2, 100, 512}, {4, 8, 1024}, {2, 102, 1024}}));
    EXPECT_EQ(qvAtomicGet32(&iot.cop->writeCount), 4u);

    const J2need* need = iot.set->need;
    std::vector<std::pair<UINT32, UINT32>> needs;
    for (unsigned slot = 0; slot < J2set::kSlots; ++slot) {
        needs.emplace_back(need[slot].ctrl, need[slot].payload);
    }
    // Each slot starts with 16 bytes of ctrl and gains 16 per write, while payload adds up the
    // data bytes. Slot 2 has three writes: 16 + 3 * 16 = 64 and 4096 + 512 + 1024 = 5632. Slot 4
    // has one: 32 and 1024.
    EXPECT_EQ(needs,
              (std::vector<std::pair<UINT32, UINT32>>{{16, 0}, {16, 0}, {64, 5632}, {16, 0}, {32, 1024}, {16, 0}}));
    ASSERT_EQ(iot.getMaxPayloadNeeded(payload).value, StatusCode::Success);
    // The largest payload of a single slot, slot 2 here, and not the 6656 bytes of all slots
    // together.
    EXPECT_EQ(payload, 5632u);

    // No copy was made: what the caller's stores hold now is what the
    // commit will write.
    DataWindow later = filled(4096, 0x77);
    block.Write(later);
    std::vector<UINT8> seen(4096);
    DataBuffer into{4096, seen.data()};
    ASSERT_EQ(iot.set->first->window.Read(into).value, StatusCode::Success);
    EXPECT_EQ(seen, std::vector<UINT8>(4096, 0x77));
    skipCommit(iot);
}

TEST_F(J2setTest, TheWritesOfATrackerFamilyLandInOneSetOpenedOnce)
{
    DataWindow window = filled(512, 0x44);
    IOTracker parent(IOTracker::WRITE);
    {
        // The sub-tracker stages the family's first write and so opens the set, which then
        // outlives it: the parent stages into the same set after this block.
        IOTracker sub(parent);
        ASSERT_EQ(stage(sub, 1, 10, window).value, StatusCode::Success);
        EXPECT_EQ(j2().openSetCount(), mOpenBefore + 1);
    }
    ASSERT_EQ(stage(parent, 3, 20, window).value, StatusCode::Success);
    IOTracker late(parent);
    ASSERT_EQ(stage(late, 1, 30, window).value, StatusCode::Success);
    // A sub-tracker made after the parent has staged gets the set that is already open.
    EXPECT_EQ(late.set, parent.set);
    EXPECT_EQ(stagedOf(*parent.set), (std::vector<Staged>{{1, 10, 512}, {3, 20, 512}, {1, 30, 512}}));
    EXPECT_EQ(j2().openSetCount(), mOpenBefore + 1) << "one family, one open set";
    // The manager's highest id covers all trackers that have staged, so it may exceed this one's.
    EXPECT_GE(j2().highestStagedId(), parent.getID());
    skipCommit(parent);
}

TEST_F(J2setTest, SetsStagedOnSeveralThreadsAtOnceAreEachCountedOnce)
{
    constexpr unsigned kThreads = 4;
    constexpr unsigned kWrites = 50;
    // The extra party is the test's own thread. The first barrier holds it until every set is
    // open, the second holds the threads until it has counted, so no set can end in between.
    std::barrier staged(kThreads + 1);
    std::barrier checked(kThreads + 1);
    // Each thread writes only its own element, and the test's thread reads them after the first
    // barrier, so no lock is needed.
    std::vector<UINT64> ids(kThreads);
    std::vector<std::unique_ptr<threadtest::Runner>> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        const std::string name = "tJ2set" + std::to_string(t);
        threads.push_back(std::make_unique<threadtest::Runner>(name.c_str(), 100, [&, t] {
            IOTracker iot(IOTracker::WRITE);
            ids[t] = iot.getID();
            DataWindow window = filled(512, static_cast<UINT8>(t));
            for (unsigned w = 0; w < kWrites; ++w) {
                // EXPECT and not ASSERT: an ASSERT would return from the lambda before the
                // barriers, and the other parties would wait forever. The thread number doubles as
                // the slot, which stays below kSlots.
                EXPECT_EQ(stage(iot, static_cast<UINT16>(t), w, window).value, StatusCode::Success);
            }
            EXPECT_EQ(stagedOf(*iot.set).size(), kWrites) << "only the thread's own writes";
            // 16 to start with and 16 for each of the 50 writes: 816. A write that strayed in from
            // another thread's set would raise it.
            EXPECT_EQ(iot.set->need[t].ctrl, 16 + 16 * kWrites);
            staged.arrive_and_wait();
            checked.arrive_and_wait();
            skipCommit(iot);
        }));
    }
    staged.arrive_and_wait();
    EXPECT_EQ(j2().openSetCount(), mOpenBefore + kThreads);
    EXPECT_GE(j2().highestStagedId(), *std::max_element(ids.begin(), ids.end()));
    checked.arrive_and_wait();
    // Destroys the runners while the barriers and ids that their lambdas capture by reference
    // still exist.
    threads.clear();
}

// The ways a family's open set ends without its commit: each lowers the
// count, so that a later sync never waits for it.
TEST_F(J2setTest, AFamilyGoneWithoutItsCommitNoLongerCountsAsOpen)
{
    DataWindow window = filled(512, 0x55);
    {
        IOTracker released(IOTracker::WRITE);
        ASSERT_EQ(stage(released, 0, 1, window).value, StatusCode::Success);
        ASSERT_EQ(j2().openSetCount(), mOpenBefore + 1);
        // Ends the set while its tracker is still alive, so the count drops here and not at the
        // end of the block.
        j2().deallocateSet(released);
        EXPECT_EQ(j2().openSetCount(), mOpenBefore);
        skipCommit(released);
    }
    {
        IOTracker refused(IOTracker::WRITE);
        ASSERT_EQ(stage(refused, 0, 1, window).value, StatusCode::Success);
        // The refusal below depends on this: with a loaded pack the commit would not answer
        // DiskPackNotLoaded.
        ASSERT_FALSE(j2().isLoaded());
        EXPECT_EQ(refused.commit().value, StatusCode::DiskPackNotLoaded);
        EXPECT_EQ(j2().openSetCount(), mOpenBefore + 1) << "the refused commit keeps the set";
        skipCommit(refused);
    }
    // The refused set was still open inside the block; it was the tracker's destruction that ended
    // it.
    EXPECT_EQ(j2().openSetCount(), mOpenBefore);
    {
        // Needs no skipCommit, since nothing was staged in it.
        IOTracker empty(IOTracker::WRITE);
        EXPECT_EQ(j2().openSetCount(), mOpenBefore) << "a set without writes never opens";
    }
}

// Standby holds the write lock exclusively and still writes its own state
// record: its sets open and end without waiting on itself.
TEST_F(J2setTest, TheWriteLocksExclusiveHolderStagesAndEndsItsOwnSets)
{
    DataWindow window = filled(512, 0x33);
    // Held by the thread that stages below. If staging or ending a set waited for this lock, the
    // test would hang here and not fail.
    j2().lJ2Write.LockExclusive();
    {
        IOTracker own(IOTracker::WRITE);
        ASSERT_EQ(stage(own, 0, 1, window).value, StatusCode::Success);
        EXPECT_EQ(j2().openSetCount(), mOpenBefore + 1);
        j2().deallocateSet(own);
        EXPECT_EQ(j2().openSetCount(), mOpenBefore);
        skipCommit(own);
    }
    j2().lJ2Write.LockRelease();
}

TEST_F(J2setTest, OneSlotTakesTheMostWritesAndBytesOfOneJournalette)
{
    DataWindow sector = filled(512, 0x66);
    // The most whole sectors that fit one slot: 17032 * 512 = 8720384, which leaves 128 of the
    // 8720512 bytes allowed, too few for one more.
    DataWindow most = filled(8720384, 0x67);
    IOTracker iot(IOTracker::WRITE);
    // 1086 writes need 16 + 1086 * 16 = 17392 bytes of ctrl, within the limit of 17398; one more
    // would need 17408. Their payload is 1086 * 512 = 556032.
    for (int w = 0; w < 1086; ++w) {
        ASSERT_EQ(stage(iot, 0, static_cast<UINT64>(w), sector).value, StatusCode::Success);
    }
    // Goes to another slot of the same set: the limits hold per slot, so slot 0 being full of
    // records does not matter.
    ASSERT_EQ(stage(iot, 5, 0, most).value, StatusCode::Success);
    EXPECT_EQ(std::make_pair(iot.set->need[0].ctrl, iot.set->need[0].payload), std::make_pair(17392u, 556032u));
    EXPECT_EQ(std::make_pair(iot.set->need[5].ctrl, iot.set->need[5].payload), std::make_pair(32u, 8720384u));
    skipCommit(iot);
}

struct BrokenCase {
    const char* name;
    std::function<void(IOTracker&)> misuse;
    // A regular expression searched for in the dying process's error output, hence the escaped
    // brackets in the reports.
    const char* report;
};

class J2setDeathTest : public DeathTestFixture, public ::testing::WithParamInterface<BrokenCase> {
protected:
    void SetUp() override
    {
        // The base's set-up has to be called explicitly because this override hides it.
        DeathTestFixture::SetUp();
        SystemManager::GetInstance();
    }
};

TEST_P(J2setDeathTest, AMisusedSetIsABrokenInvariant)
{
    // The statement runs in a child process, so its tracker and set never touch the counts of this
    // one. Only the child's error output is matched, which is why its standard output is sent
    // there first. The misuse itself has to end the child with the assertion's exit status;
    // returning from it fails the test.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            IOTracker iot(IOTracker::WRITE);
            GetParam().misuse(iot);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), GetParam().report);
}

void stageSectors(IOTracker& iot, int count)
{
    DataWindow sector = filled(512, 0x70);
    for (int w = 0; w < count; ++w) {
        (void)stage(iot, 0, static_cast<UINT64>(w), sector);
    }
}

// The 1087th sector takes ctrl to 16 + 1087 * 16 = 17408, past 17398. In the second row 8720384 +
// 512 = 8720896 bytes exceed 8720512, and the report lists the staged writes before the assertion.
INSTANTIATE_TEST_SUITE_P(
    Limits, J2setDeathTest,
    ::testing::Values(
        BrokenCase{
            "TheWriteAfterTheMostOfOneSlot", [](IOTracker& iot) { stageSectors(iot, 1087); },
            "Assertion failed: iot.set->need \\[dn\\].ctrl \\(17408\\) asserted to be  <= j2CtrlSize \\(17398\\)"},
        BrokenCase{"OneBlockPastTheBytesOfOneSlot",
                   [](IOTracker& iot) {
                       // Covers sectors 0 to 17031. The second write at 40000 lies well clear of
                       // it, so it is the sum of the bytes that breaks the limit and not an
                       // overlap.
                       DataWindow most = filled(8720384, 0x71);
                       DataWindow sector = filled(512, 0x72);
                       (void)stage(iot, 3, 0, most);
                       (void)stage(iot, 3, 40000, sector);
                   },
                   "ATOMIC SET [0-9a-f]+ TOO LARGE FOR JOURNAL, needs = 8720896 journal = 8720512 slot = 3"
                   "(.|\n)*1 LBA = 0 length = 8720384(.|\n)*Assertion failed: iot.set->need \\[dn\\].payload"},
        BrokenCase{"ATrackerOfAnotherThread",
                   [](IOTracker& iot) {
                       // The tracker was made on the child's main thread; staging in it from this
                       // one trips the check on its thread id.
                       threadtest::runOnThread("tJ2other", 100, [&] {
                           DataWindow sector = filled(512, 0x73);
                           (void)stage(iot, 0, 0, sector);
                       });
                   },
                   "Assertion failed: iot.getThreadID \\(\\)"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

} // namespace
