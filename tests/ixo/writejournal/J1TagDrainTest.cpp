// The drain threads' side of a drain: which list they wait for and when a
// quiet one is drained anyway, the mode and sector count they hand to the
// drain, the reserve they keep for a split, and the hand-over of the
// filled element to the write workers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "ixo/foundation/Registration.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1TagDrain.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/writejournal/J1DrainFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using testwait::eventually;

// The host request layer as the drains ask it: its write modes, and its
// admission count, which grows by one per question while `admitting`.
class HostStandIn : public Registration<J1Neighbours> {
public:
    bool SynchronousModeSet() override { return synchronous; }
    bool OneAtATimeModeSet() override { return oneAtATime; }
    UINT32 RequestsAdmitted() override
    {
        ++asked;
        return admitting ? ++admitted : admitted.load();
    }

    std::atomic<bool> synchronous{false};
    std::atomic<bool> oneAtATime{false};
    std::atomic<bool> admitting{false};
    std::atomic<UINT32> admitted{0};
    std::atomic<UINT32> asked{0};
};

// Parameter: the kind, trans (true) or bulk.
class J1DrainThreads : public J1DrainTest, public ::testing::WithParamInterface<bool> {
protected:
    J1DrainThreads() : J1DrainTest(GetParam()) {}

    // One write of the kind, a stream of its own: 32 sectors (one cluster)
    // trans, 128 bulk.
    WJTAG* write(UINT64 lba) { return stream(lba, {GetParam() ? 32u : 128u}); }

    // An element filled as a drain thread has it filled, on a thread of the
    // drains' priority; `done` once that returned.
    std::unique_ptr<threadtest::Runner> fillOnThread(PostWriteElem& pwe)
    {
        return std::make_unique<threadtest::Runner>("tDrainTest", kJ1DrainThreadPriority, [&pwe, this] {
            EXPECT_EQ(WriteJournal::GetInstance()->PostWriteRequest(pwe, GetParam()).value, StatusCode::Success);
            done = true;
        });
    }

    UINT32 drained() const { return GetParam() ? tags->GetTransTagsDrained() : tags->GetBulkTagsDrained(); }

    HostStandIn host;
    std::atomic<bool> done{false};
};

INSTANTIATE_TEST_SUITE_P(Kinds, J1DrainThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& kind) { return kind.param ? "Trans" : "Bulk"; });

// In a write mode the drain takes one stream (for the bulk drain: the
// sector count 1); otherwise both streams go into one element (4608).
TEST_P(J1DrainThreads, AWriteModeMakesTheElementOneAtATime)
{
    struct Case {
        const char* what;
        bool synchronous;
        bool oneAtATime;
    };
    for (const Case& c :
         {Case{"coalescing", false, false}, Case{"synchronous", true, false}, Case{"one at a time", false, true}}) {
        SCOPED_TRACE(c.what);
        freshJournal();
        host.synchronous = c.synchronous;
        host.oneAtATime = c.oneAtATime;
        const bool writeMode = c.synchronous || c.oneAtATime;
        write(0);
        write(2048);
        tags->instantDrain = 1; // two writes alone do not make a list busy
        SlabPostWriteElem pwe;
        EXPECT_EQ(WriteJournal::GetInstance()->PostWriteRequest(pwe, GetParam()).value, StatusCode::Success);
        tags->instantDrain = 0;
        EXPECT_EQ(pwe.numEntries, writeMode ? 1u : 2u);
        EXPECT_EQ(pwe.oneAtATime, writeMode);
        EXPECT_EQ(drained(), pwe.numTags);
    }
}

// A lone tag does not make its list busy: it is drained after a tick's
// wait that timed out while no host request came in.
TEST_P(J1DrainThreads, AQuietListIsDrainedAfterATimedOutTickWithoutAdmissions)
{
    write(0);
    host.admitting = true;
    SlabPostWriteElem pwe;
    auto fill = fillOnThread(pwe);
    ASSERT_TRUE(eventually([&] { return host.asked >= 4; }));
    EXPECT_FALSE(done) << "drained while host requests were coming in";
    host.admitting = false;
    fill->Join();
    EXPECT_EQ(pwe.numEntries, 1u);
    EXPECT_EQ(drained(), 1u);
}

// A drain may split with a reserved record: it starts only while at most
// 4094 records are taken.
TEST_P(J1DrainThreads, ADrainWaitsForAFreedTagAbove4094Allocated)
{
    for (const UINT32 allocated : {4094u, 4095u}) {
        SCOPED_TRACE(allocated);
        freshJournal();
        done = false;
        write(0);
        std::vector<WJTAG*> fillers;
        while (tags->numTagsAllocated() < allocated) {
            fillers.push_back(tags->AllocateTagMaybeUseReserved(true));
        }
        tags->instantDrain = 1;
        SlabPostWriteElem pwe;
        auto fill = fillOnThread(pwe);
        if (allocated > 4094) {
            const UINT32 start = vx::tickGet();
            ASSERT_TRUE(eventually([&] { return vx::tickGet() - start >= 3; }));
            EXPECT_FALSE(done) << "drained with no record in reserve";
            tags->FreeTag(fillers.back());
        }
        fill->Join();
        tags->instantDrain = 0;
        EXPECT_EQ(pwe.numEntries, 1u);
    }
}

// A drain thread queues each element it fills, and a worker takes it
// there. Once enabled the threads drain for the rest of the process: the
// scenario runs in a child.
TEST_P(J1DrainThreads, TheDrainThreadHandsItsElementToTheWorkers)
{
    childtest::passesInChild([&] {
        write(0);
        write(2048);
        tags->instantDrain = 1;
        J1EnableDrainThreads();
        SlabPostWriteElem* pwe = nullptr;
        tags->WaitForCoalescedPWE(&pwe, GetParam());
        EXPECT_EQ(pwe->transIO, GetParam());
        EXPECT_EQ(pwe->numEntries, 2u);
        EXPECT_EQ(pwe->entries[0].lba, 0u);
        EXPECT_EQ(pwe->entries[1].lba, 2048u);
        delete pwe;
    });
}

} // namespace
