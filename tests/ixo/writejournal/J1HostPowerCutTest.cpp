// Power cuts of the journal's whole host path: four host request handler
// threads put seeded writes into the journal while the drains and the
// stand-in write workers write them back, in asynchronous mode (the host
// answered once the replay tag is taken) and in synchronous mode (answered
// once the write is written back), and the process is SIGKILLed at a
// seeded moment: after some acknowledgements, in the middle of an element
// (written back, not yet handed back), in the middle of a flush of the
// disks' caches. The next start replays what the journal memory holds, and
// every sector reads back as its last acknowledged write left it, or as a
// later unacknowledged one did.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/ThreadRunner.h"

namespace {

using j1harness::HostWrite;

const std::vector<UINT32> kLuns{0, 1};
constexpr UINT32 kWritesPerHandler = 120;
// The disk whose drive stops answering for a cut in the middle of a flush.
constexpr unsigned kStalledSlot = 1;

enum class Moment { AfterAcknowledgements, MidElement, MidFlush };

struct Cut {
    const char* name;
    bool synchronous;
    Moment moment;
    // Acknowledgements before the cut, or the element the cut comes in.
    UINT32 count;
    UINT32 seed;
};

void PrintTo(const Cut& cut, std::ostream* os) { *os << cut.name; }

std::vector<std::vector<HostWrite>> workloads(UINT32 seed)
{
    std::vector<std::vector<HostWrite>> handlers;
    for (unsigned h = 0; h < j1harness::kHandlers; ++h) {
        handlers.push_back(j1harness::handlerWorkload(h, kWritesPerHandler, seed, kLuns));
    }
    return handlers;
}

// Everything the cut's process runs: made on the heap and never destroyed,
// since the threads go on until the SIGKILL.
struct Running {
    Running(const j1harness::WriteLog& log, const std::vector<std::vector<HostWrite>>& handlers)
        : path(*WriteJournal::GetInstance()->pJ1MemoryPool, log)
    {
        for (unsigned h = 0; h < j1harness::kHandlers; ++h) {
            // Leaked on purpose: joining would wait for the cut.
            new threadtest::Runner("tHRH", 100, [this, &handlers, h] {
                for (UINT32 i = 0; i < handlers[h].size() && !stop.load(); ++i) {
                    (void)path.submit(handlers[h][i], j1harness::handlerSerial(h, i));
                }
            });
        }
    }

    j1harness::WriteWorkers workers;
    j1harness::HostPath path;
    std::atomic<bool> stop{false};
};

// A flush of the disks' caches that the stalled drive keeps from ending.
void flushIntoTheStall(systempack::SystemPack& pack)
{
    pack.stack().disks().stall(kStalledSlot, true);
    new threadtest::Runner("tJ1Flush", 100, [] { (void)J1Tag::GetInstance()->FlushDisks(SyncCache); });
    EXPECT_TRUE(testwait::eventually([&] { return pack.stack().disks().pending(kStalledSlot) > 0; }));
}

class J1HostPowerCut : public ::testing::TestWithParam<Cut> {};

TEST_P(J1HostPowerCut, EverySectorReadsAsItsLastAcknowledgedWriteOrALaterOne)
{
    const Cut cut = GetParam();
    regionstack::Stages stages;
    const j1harness::WriteLog log(stages.folder() + "/acknowledged");
    const std::vector<std::vector<HostWrite>> handlers = workloads(cut.seed);
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, kLuns));
        // The system starts synchronous; the utilisation daemon leaves a pack
        // that is not full asynchronous.
        TopEnd& topEnd = *TopEnd::GetInstance();
        topEnd.clearSynchronous();
        if (cut.synchronous) {
            topEnd.setSynchronous();
            topEnd.CheckSyncTransitionMode(); // J1 is empty: at once
        }
        auto* running = new Running(log, handlers);
        if (cut.moment == Moment::MidElement) {
            running->workers.holdElement(cut.count);
            ASSERT_TRUE(testwait::eventually([&] { return running->workers.holding(); }, testwait::kFinishLimit));
            return;
        }
        ASSERT_TRUE(testwait::eventually([&] { return log.read().size() >= cut.count; }, testwait::kFinishLimit))
            << log.read().size() << " acknowledged";
        if (cut.moment == Moment::MidFlush) {
            flushIntoTheStall(pack);
        }
    });
    ASSERT_FALSE(HasFailure()) << stages.output();
    const std::vector<j1harness::AckedWrite> acked = log.read();
    ASSERT_FALSE(acked.empty());

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201"));
        j1harness::expectLunsAsAcknowledgedOrLater(handlers, acked, kLuns);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

INSTANTIATE_TEST_SUITE_P(Cuts, J1HostPowerCut,
                         ::testing::Values(Cut{"AsyncAfterAcknowledgements", false, Moment::AfterAcknowledgements, 150,
                                               1},
                                           Cut{"AsyncMidElement", false, Moment::MidElement, 9, 2},
                                           Cut{"AsyncMidFlush", false, Moment::MidFlush, 90, 3},
                                           Cut{"SyncAfterAcknowledgements", true, Moment::AfterAcknowledgements, 60, 4},
                                           Cut{"SyncMidElement", true, Moment::MidElement, 5, 5},
                                           Cut{"SyncMidFlush", true, Moment::MidFlush, 40, 6}),
                         [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

} // namespace
