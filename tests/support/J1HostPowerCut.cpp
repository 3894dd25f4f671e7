#include "tests/support/J1HostPowerCut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/SystemPack.h"
#include "tests/support/ThreadRunner.h"

namespace j1harness {
namespace {

constexpr UINT32 kWritesPerHandler = 120;
// The disk whose drive stops answering for a cut in the middle of a flush.
constexpr unsigned kStalledSlot = 1;

// Everything the cut's process runs: made on the heap and never destroyed,
// since the threads go on until the SIGKILL.
struct Running {
    Running(const WriteLog& log, const std::vector<std::vector<HostWrite>>& handlers)
        : path(*WriteJournal::GetInstance()->pJ1MemoryPool, log)
    {
        for (unsigned h = 0; h < kHandlers; ++h) {
            // Leaked on purpose: joining would wait for the cut.
            new threadtest::Runner("tHRH", 100, [this, &handlers, h] {
                for (UINT32 i = 0; i < handlers[h].size() && !stop.load(); ++i) {
                    (void)path.submit(handlers[h][i], handlerSerial(h, i));
                }
            });
        }
    }

    WriteWorkers workers;
    HostPath path;
    std::atomic<bool> stop{false};
};

// A flush of the disks' caches that the stalled drive keeps from ending.
void flushIntoTheStall(systempack::SystemPack& pack)
{
    pack.stack().disks().stall(kStalledSlot, true);
    new threadtest::Runner("tJ1Flush", 100, [] { (void)J1Tag::GetInstance()->FlushDisks(SyncCache); });
    EXPECT_TRUE(testwait::eventually([&] { return pack.stack().disks().pending(kStalledSlot) > 0; }));
}

} // namespace

HostPowerCut::HostPowerCut(const HostCut& cut, std::vector<UINT32> luns) : mCut(cut), mLuns(std::move(luns))
{
    for (unsigned h = 0; h < kHandlers; ++h) {
        mHandlers.push_back(handlerWorkload(h, kWritesPerHandler, mCut.seed, mLuns));
    }
}

bool HostPowerCut::cut()
{
    return cutOnNewPack(mStages, mLuns, [&](systempack::SystemPack& pack) {
        // The system starts synchronous; the utilisation daemon leaves a pack
        // that is not full asynchronous.
        TopEnd& topEnd = *TopEnd::GetInstance();
        topEnd.clearSynchronous();
        if (mCut.synchronous) {
            topEnd.setSynchronous();
            topEnd.CheckSyncTransitionMode(); // J1 is empty: at once
        }
        auto* running = new Running(mLog, mHandlers);
        if (mCut.moment == Moment::MidElement) {
            running->workers.holdElement(mCut.count);
            ASSERT_TRUE(testwait::eventually([&] { return running->workers.holding(); }, testwait::kFinishLimit));
            return;
        }
        ASSERT_TRUE(testwait::eventually([&] { return mLog.read().size() >= mCut.count; }, testwait::kFinishLimit))
            << mLog.read().size() << " acknowledged";
        if (mCut.moment == Moment::MidFlush) {
            flushIntoTheStall(pack);
        }
    });
}

} // namespace j1harness
