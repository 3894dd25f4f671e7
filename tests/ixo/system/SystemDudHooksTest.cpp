// The utilisation daemon's LUN check as the system answers it: the host
// request manager's highest LUN and the CAT's LUN sizes, on a loaded pack
// whose disks hold less than one LUN of the default size; its journal
// commands over the write journal; its timer's histories.
#include <gtest/gtest.h>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEndHistory.h"
#include "ixo/system/SystemDudHooks.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/ConsoleRun.h"

namespace {

TEST(SystemDudHooks, TheFirstLunIsMadeOnceAndThenCoversTheCapacity)
{
    clusterpack::onLoadedPack([] {
        CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
        DiskUtilizationDaemon& daemon = *SystemManager::GetInstance()->mDiskUtilizationDaemon;
        // The pack's load made the default LUN: the daemon's case is a pack
        // without any.
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        HRManager::GetInstance()->maxLun = 0;
        ASSERT_FALSE(table.HasLunBeenUsed(0, true));
        HAManager::GetInstance()->autoLunCreate = true;

        daemon.DUDUpdate(false, nullptr);
        const UINT64 capacity = daemon.mTotalClusters << SystemDrivePackInfo.mClusterSectorBits;
        ASSERT_GT(capacity, 0u);
        ASSERT_LT(capacity, SystemDrivePackInfo.mMaxDefaultLBA + 1);
        ASSERT_TRUE(table.HasLunBeenUsed(0, true));
        EXPECT_EQ(table.GetMaxLbaSupported(0), SystemDrivePackInfo.mMaxDefaultLBA);

        daemon.CheckLun();
        EXPECT_FALSE(table.HasLunBeenUsed(1, true));
        EXPECT_EQ(HRManager::GetInstance()->maxLun, 0u);
    });
}

// Every 30 seconds the timer takes one sample of each host rate.
TEST(SystemDudHooks, TheTimerRecordsTheHostRateHistories)
{
    TopEndHistory& history = *TopEndHistory::GetInstance();
    const UINT32 throughput = history.mThroughput.index;
    const UINT32 iops = history.mIops.index;
    const UINT32 trans = history.mTransIops.index;
    RegisterSystemDudHooks();
    dudNeighbours().RecordTimerHistories();
    EXPECT_EQ(history.mThroughput.index, (throughput + 1) % TopEndHistory::kSlots);
    EXPECT_EQ(history.mIops.index, (iops + 1) % TopEndHistory::kSlots);
    EXPECT_EQ(history.mTransIops.index, (trans + 1) % TopEndHistory::kSlots);
}

// "j1Drain" empties the journal (none held here), flushes for standby and
// prints the flush timings; "setSlowdown" empties the timings.
TEST(SystemDudHooks, TheJournalIsDrainedWithItsTimingsAndSlowdownEmptiesThem)
{
    clusterpack::onLoadedPack([] {
        J1Tag& tags = *J1Tag::GetInstance();
        PerfAccumulator& flushes = WriteJournal::GetInstance()->j1FlushPerfAccumulator;
        const UINT32 standbyFlushes = tags.GetFlushReasonCount(Standby);
        const UINT32 samples = flushes.mSamples;

        const consoletest::Run drained = consoletest::run({"j1Drain"});
        EXPECT_EQ(drained.result, 0);
        EXPECT_EQ(tags.GetFlushReasonCount(Standby), standbyFlushes + 1);
        EXPECT_EQ(flushes.mSamples, samples + 1);
        EXPECT_FALSE(drained.output.empty());

        J1Tag::mJ1DrainTagPerfAccumulator.Add(5);
        EXPECT_EQ(consoletest::run({"setSlowdown", "0", "0"}).result, 0);
        EXPECT_EQ(flushes.mSamples, 0u);
        EXPECT_EQ(J1Tag::mJ1DrainTagPerfAccumulator.mSamples, 0u);
        EXPECT_EQ(consoletest::run({"clearSlowdown"}).result, 0);
    });
}

} // namespace
