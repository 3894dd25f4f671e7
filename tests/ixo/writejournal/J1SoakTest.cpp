// The journal's whole host path under load, on a real pack: four host
// request handler threads put seeded writes and unmaps of 1 to 1024
// sectors into the journal over four LUNs, each within 64 MiB so that
// overlaps and repeats are frequent, while the drain threads coalesce them
// and stand-in write workers check and write back every element. Once the
// writes stop J1 drains to disk: nothing is left counted, every request
// was finished once, every J1 buffer is back in the kernel's pools and the
// disks' caches were flushed, so a SIGKILL then leaves nothing to replay
// and the images hold the newest data of every sector.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/ThreadRunner.h"

namespace {

using j1harness::HostWrite;

const std::vector<UINT32> kLuns{0, 1, 2, 3};
// Writes per handler: small enough for the suite's time.
constexpr UINT32 kWritesPerHandler = 150;
constexpr UINT32 kSeed = 0x50AC;

std::vector<std::vector<HostWrite>> workloads()
{
    std::vector<std::vector<HostWrite>> handlers;
    for (unsigned h = 0; h < j1harness::kHandlers; ++h) {
        handlers.push_back(j1harness::handlerWorkload(h, kWritesPerHandler, kSeed, kLuns));
    }
    return handlers;
}

// The J1 dump's count of flushes made because J1 ran empty.
UINT32 j1EmptyFlushes() { return J1Tag::GetInstance()->GetFlushReasonCount(J1Empty); }

// The pack comes up asynchronous: writes answered at once and the drains
// coalescing. Synchronous (setSynchronous), every write waits for its
// write-back and the drains hand out one stream at a time.
class J1Soak : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, J1Soak, ::testing::Values(true, false), [](const ::testing::TestParamInfo<bool>& mode) {
    return mode.param ? "Synchronous" : "Asynchronous";
});

TEST_P(J1Soak, TheHostPathDrainsToDiskWithEveryElementSoundAndEverySectorNewest)
{
    const bool synchronous = GetParam();
    regionstack::Stages stages;
    const j1harness::WriteLog log(stages.folder() + "/acknowledged");
    const std::vector<std::vector<HostWrite>> handlers = workloads();
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, kLuns));
        TopEnd& topEnd = *TopEnd::GetInstance();
        if (synchronous) {
            topEnd.setSynchronous();
            topEnd.CheckSyncTransitionMode(); // J1 is empty: at once
        }
        ASSERT_EQ(topEnd.SynchronousModeSet(), synchronous);
        const UINT32 transFree = j1harness::freeBuffers(WriteBufferType::Trans);
        const UINT32 bulkFree = j1harness::freeBuffers(WriteBufferType::Bulk);
        j1harness::WriteWorkers workers;
        {
            j1harness::HostPath path(*WriteJournal::GetInstance()->pJ1MemoryPool, log);
            std::vector<std::unique_ptr<threadtest::Runner>> threads;
            for (unsigned h = 0; h < j1harness::kHandlers; ++h) {
                threads.push_back(std::make_unique<threadtest::Runner>("tHRH", 100, [&, h] {
                    for (UINT32 i = 0; i < handlers[h].size(); ++i) {
                        EXPECT_TRUE(path.submit(handlers[h][i], j1harness::handlerSerial(h, i)));
                    }
                }));
            }
            threads.clear();
            ASSERT_TRUE(j1harness::waitForJ1Empty());
            EXPECT_EQ(path.submitted(), j1harness::kHandlers * kWritesPerHandler);
            EXPECT_EQ(path.finished(), path.submitted()) << "every request is finished";
            EXPECT_EQ(path.finishedTwice(), 0u);
            EXPECT_EQ(path.refused(), 0u);
        }
        workers.stop();
        const j1harness::ElementFaults faults = workers.faults();
        EXPECT_EQ(faults.count, 0u) << faults.first;
        EXPECT_EQ(workers.failures(), 0u);
        EXPECT_GT(workers.elements(), 0u);
        j1harness::expectTagStreamsEmpty(kLuns);
        EXPECT_GT(j1EmptyFlushes(), 0u);
        EXPECT_EQ(WriteJournal::GetInstance()->pJ1MemoryPool->BlocksInUse(), 0u);
        j1harness::rescanFreedBuffers();
        EXPECT_EQ(j1harness::freeBuffers(WriteBufferType::Trans), transFree) << "every trans buffer is back";
        EXPECT_EQ(j1harness::freeBuffers(WriteBufferType::Bulk), bulkFree) << "every bulk buffer is back";
        // The cut: what the disks' caches hold is lost, the images (the
        // kept ones) keep what reached them.
    });
    ASSERT_FALSE(HasFailure()) << stages.output();
    EXPECT_EQ(stages.output().find("about to go negative"), std::string::npos) << stages.output();
    EXPECT_EQ(log.read().size(), j1harness::kHandlers * kWritesPerHandler);

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED"));
        j1harness::expectLunsAsAcknowledgedOrLater(handlers, log.read(), kLuns);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

// A worker holds the first element, a bulk write's, so that J1 never
// empties; the trans writes after it are written back one by one, and once
// their executed buffers reach the trans pool's threshold (1024) a flush
// retires them although J1 is not empty.
TEST(J1DrainToDisk, WhileJ1NeverEmptiesTheExecutedTransBuffersBringAFlush)
{
    constexpr UINT32 kTransWrites = 1100;
    regionstack::Stages stages;
    const j1harness::WriteLog log(stages.folder() + "/acknowledged");
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, {0, 1}));
        // Never destroyed: the held worker never ends.
        auto* workers = new j1harness::WriteWorkers(1);
        auto* path = new j1harness::HostPath(*WriteJournal::GetInstance()->pJ1MemoryPool, log);
        workers->holdElement(1);
        ASSERT_TRUE(path->submit({1, 0, 72}, 1));
        ASSERT_TRUE(testwait::eventually([&] { return workers->holding(); }));
        J1Replay& replay = *J1Replay::GetInstance();
        const UINT64 flushes = j1harness::replayFlushes();
        for (UINT32 i = 0; i < kTransWrites; ++i) {
            ASSERT_TRUE(path->submit({0, UINT64{i} * 16, 8}, i + 2));
        }
        EXPECT_TRUE(
            testwait::eventually([&] { return replay.getTotalExecutedIo() >= kTransWrites; }, testwait::kFinishLimit))
            << replay.getTotalExecutedIo() << " executed";
        EXPECT_GT(j1harness::replayFlushes(), flushes) << "the executed buffers brought a flush";
        EXPECT_GT(J1Tag::GetInstance()->numTagsAllocated(), 0u) << "the held element's tag";
        EXPECT_EQ(j1EmptyFlushes(), 0u);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
