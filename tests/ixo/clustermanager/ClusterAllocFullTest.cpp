// A small pack allocated until no zone is left, by four threads that
// allocate, reallocate and free random runs, each step committed; then
// freed again. What must hold throughout: no two runs held at once
// overlap, the BULK pool's clusters add up to its zones, and the host
// writes are throttled as the free pool empties and refills.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/PoolZonesProbe.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/ThreadRunner.h"

namespace {

using Pool = ClusterManager::ClusterPool;
using Runs = std::vector<ClusterRun>;

constexpr unsigned long kAnyRuns = 0xFFFFFFFF;
constexpr unsigned kRunArray = 1156;
constexpr UINT32 kLongestRequest = 4700;
constexpr unsigned kThreads = 4;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }
Pool& bulk() { return manager().GetPool(ClusterManager::CM_BULK_POOL); }

// What an allocation answers when no zone is left: the pool's own status,
// or the zone manager's when the pack had room for a zone it then could
// not build.
bool outOfSpace(StatusCode status)
{
    return status.value == StatusCode::CM_ClusterZoneFull || status.value == StatusCode::RM_NotEnoughFree;
}

UINT32 lastOf(const ClusterRun& run) { return run.startCluster.cluster + run.numberOfClusters - 1; }

bool overlap(const ClusterRun& a, const ClusterRun& b)
{
    return a.startCluster.zone == b.startCluster.zone && a.startCluster.cluster <= lastOf(b) &&
           b.startCluster.cluster <= lastOf(a);
}

bool inside(const ClusterRun& inner, const ClusterRun& outer)
{
    return inner.startCluster.zone == outer.startCluster.zone &&
           inner.startCluster.cluster >= outer.startCluster.cluster && lastOf(inner) <= lastOf(outer);
}

// Every run held by any thread, and the overlaps found as runs come in.
class Ledger {
public:
    void Take(const ClusterRun* runs, unsigned long count)
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (unsigned long i = 0; i < count; ++i) {
            const ClusterRun& run = runs[i];
            auto next = mHeld.lower_bound(run);
            if ((next != mHeld.end() && overlap(*next, run)) ||
                (next != mHeld.begin() && overlap(*std::prev(next), run))) {
                std::ostringstream text;
                text << run;
                mOverlaps.push_back(text.str());
            }
            mHeld.insert(run);
        }
    }
    void Give(const ClusterRun& run)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHeld.erase(run);
    }
    std::vector<std::string> Overlaps()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mOverlaps;
    }

private:
    std::mutex mLock;
    std::set<ClusterRun> mHeld;
    std::vector<std::string> mOverlaps;
};

StatusCode allocate(unsigned long clusters, Runs& got)
{
    std::vector<ClusterRun> array(kRunArray);
    unsigned long numRuns = 0;
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = bulk().AllocateClusters(clusters, 0, kAnyRuns, numRuns, array.data(), iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    if (status.ok()) {
        got.assign(array.begin(), array.begin() + numRuns);
    }
    return status;
}

// New clusters for `source`, which goes back to the pool.
StatusCode reallocate(const ClusterRun& source, Runs& got)
{
    std::vector<ClusterRun> array(kRunArray);
    UINT32 numRuns = 0;
    bool same = false;
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status =
        bulk().ReallocateClusters(source.numberOfClusters, 0, kAnyRuns, &source, 1, array.data(), numRuns, iot,
                                  ClusterManager::ReturnToPool, true, &same, nullptr, nullptr, false);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    if (status.ok()) {
        got.assign(array.begin(), array.begin() + numRuns);
    }
    return status;
}

void free(const ClusterRun& run)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(manager().DeallocateClusterRuns(&run, 1, iot, nullptr, false).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// One thread's share: random steps until an allocation finds no zone left.
class Worker {
public:
    Worker(Ledger& ledger, unsigned seed) : mLedger(ledger), mRandom(seed) {}

    void Run()
    {
        while (!mFull) {
            const unsigned step = mRandom() % 10;
            if (step < 6 || mHeld.empty()) {
                Allocate();
            } else if (step < 8) {
                Reallocate();
            } else {
                Free();
            }
        }
    }
    Runs& Held() { return mHeld; }
    UINT32 Reallocations() const { return mReallocations; }

private:
    void Allocate()
    {
        Runs got;
        const StatusCode status = allocate(1 + mRandom() % kLongestRequest, got);
        if (status.failed()) {
            EXPECT_TRUE(outOfSpace(status)) << status.Dump();
            mFull = true;
            return;
        }
        mLedger.Take(got.data(), got.size());
        mHeld.insert(mHeld.end(), got.begin(), got.end());
    }
    // A held run leaves the ledger before its call: once the call has given
    // it back, another thread may be handed its clusters at once.
    ClusterRun TakeHeld()
    {
        const size_t index = mRandom() % mHeld.size();
        const ClusterRun run = mHeld[index];
        mHeld.erase(mHeld.begin() + static_cast<long>(index));
        mLedger.Give(run);
        return run;
    }
    void Reallocate()
    {
        const ClusterRun source = TakeHeld();
        Runs got;
        const StatusCode status = reallocate(source, got);
        if (status.failed()) {
            EXPECT_TRUE(outOfSpace(status)) << status.Dump();
            mLedger.Take(&source, 1);
            mHeld.push_back(source);
            return;
        }
        ++mReallocations;
        mLedger.Take(got.data(), got.size());
        mHeld.insert(mHeld.end(), got.begin(), got.end());
    }
    void Free() { free(TakeHeld()); }

    Ledger& mLedger;
    std::minstd_rand mRandom;
    Runs mHeld;
    bool mFull = false;
    UINT32 mReallocations = 0;
};

void expectClustersAddUp()
{
    EXPECT_EQ(manager().GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL) +
                  manager().GetUnallocatedClusterCount(ClusterManager::CM_BULK_POOL),
              UINT64{manager().GetZonesInUse(ClusterManager::CM_BULK_POOL)} * manager().GetClustersPerZone());
}

UINT32 hostThrottleTicks() { return HRManager::GetInstance()->cmThrottleTicks; }

// The system's answers, with the write mode the cluster manager sets kept
// apart: the front end's flag is also the utilisation daemon's, which asks
// for synchronous writes itself as the pack fills.
class WriteModeWitness : public CmNeighbours {
public:
    explicit WriteModeWitness(CmNeighbours& system) : mSystem(system) {}

    bool MinimalLoadMode() override { return mSystem.MinimalLoadMode(); }
    bool ClearDiskRequested() override { return mSystem.ClearDiskRequested(); }
    bool PackLoaded() override { return mSystem.PackLoaded(); }
    UINT32 TransTierZones() override { return mSystem.TransTierZones(); }
    void ControlWvLogging(UINT32 control) override { mSystem.ControlWvLogging(control); }
    void SetCmThrottleTicks(UINT32 ticks) override { mSystem.SetCmThrottleTicks(ticks); }
    void SetSynchronousWriteMode(bool on) override
    {
        synchronous = on;
        mSystem.SetSynchronousWriteMode(on);
    }
    void WakeJ1DrainThread(bool trans) override { mSystem.WakeJ1DrainThread(trans); }
    bool HostNoSpace() const override { return mSystem.HostNoSpace(); }
    bool MayOverwriteOutsidePT() override { return mSystem.MayOverwriteOutsidePT(); }
    bool MayOverwriteAcrossPools() override { return mSystem.MayOverwriteAcrossPools(); }
    bool PhysicalTiering() const override { return mSystem.PhysicalTiering(); }

    std::atomic<bool> synchronous{false};

private:
    CmNeighbours& mSystem;
};

WriteModeWitness* witness = nullptr;
bool synchronousWrites() { return witness->synchronous; }

// The free pool emptied by allocations of what it holds, until none is
// left; the last failing allocation has set the throttle.
void takeTheRest(Runs& held)
{
    for (UINT64 left = bulk().GetPoolClusters(); left > 0; left = bulk().GetPoolClusters()) {
        Runs got;
        ASSERT_EQ(allocate(std::min<UINT64>(left, kLongestRequest), got).value, StatusCode::Success);
        held.insert(held.end(), got.begin(), got.end());
    }
    Runs none;
    EXPECT_TRUE(outOfSpace(allocate(1, none)));
}

// The reallocation of a held run, with nothing free but one run just freed,
// is served from that run.
void reallocateIntoAFreedRun(Runs& held)
{
    std::sort(held.begin(), held.end(),
              [](const ClusterRun& a, const ClusterRun& b) { return a.numberOfClusters > b.numberOfClusters; });
    ASSERT_GE(held.size(), 2U);
    const ClusterRun freed = held[0];
    const ClusterRun moved = held.back();
    held.erase(held.begin());
    held.pop_back();
    free(freed);
    Runs got;
    ASSERT_EQ(reallocate(moved, got).value, StatusCode::Success);
    UINT64 clusters = 0;
    for (const ClusterRun& run : got) {
        EXPECT_TRUE(inside(run, freed)) << run << " outside the freed " << freed;
        clusters += run.numberOfClusters;
    }
    EXPECT_EQ(clusters, moved.numberOfClusters);
    held.insert(held.end(), got.begin(), got.end());
}

TEST(ClusterAllocFull, FourThreadsFillThePackThenFreesLiftTheThrottleWithHysteresis)
{
    clusterpack::onLoadedPack([] {
        // A host attached: without one the unit goes to standby after five
        // minutes of its clock, which holds the pack's writes.
        HRManager::GetInstance()->mediaReady = true;
        // Never deleted: the pools' threads may ask it until the process ends.
        witness = new WriteModeWitness(Registered<CmNeighbours>::Get());
        Registered<CmNeighbours>::Set(witness);
        Ledger ledger;
        std::vector<Worker> workers;
        for (unsigned i = 0; i < kThreads; ++i) {
            workers.emplace_back(ledger, 41 + i);
        }
        {
            std::vector<std::unique_ptr<threadtest::Runner>> threads;
            for (unsigned i = 0; i < kThreads; ++i) {
                const std::string name = "tFill" + std::to_string(i);
                threads.push_back(
                    std::make_unique<threadtest::Runner>(name.c_str(), 100, [&workers, i] { workers[i].Run(); }));
            }
            // The fill takes 1.5 minutes alone and twice that beside a full
            // test run: only a thread still going after the test's own time
            // is stuck.
            for (const auto& thread : threads) {
                thread->Join(std::chrono::minutes(4));
            }
        }
        EXPECT_EQ(ledger.Overlaps(), std::vector<std::string>{}) << "runs held at once overlap";
        UINT32 reallocations = 0;
        Runs held;
        for (Worker& worker : workers) {
            reallocations += worker.Reallocations();
            held.insert(held.end(), worker.Held().begin(), worker.Held().end());
        }
        EXPECT_GT(reallocations, 0U);
        expectClustersAddUp();

        // From here the pool changes by the test's calls alone: a scan of
        // the pool thread would file free clusters the buckets let go (at
        // their cap) and take a zone's runs out while it reads them.
        PoolZonesProbe::Settle(bulk());
        PoolZonesProbe::CapturedQueue noScans(bulk());
        ASSERT_NO_FATAL_FAILURE(takeTheRest(held));
        EXPECT_TRUE(ClusterManager::m_no_physically_free_zones);
        EXPECT_EQ(hostThrottleTicks(), 120U);
        EXPECT_TRUE(synchronousWrites());

        ASSERT_NO_FATAL_FAILURE(reallocateIntoAFreedRun(held));
        expectClustersAddUp();

        // Freed one by one, the throttle falls, holds at one tick from
        // Critical on and ends at Elevated.
        std::shuffle(held.begin(), held.end(), std::minstd_rand(7));
        const UINT32 critical = bulk().GetCriticalThreshold();
        const UINT32 elevated = bulk().GetElevatedThreshold();
        UINT32 previous = hostThrottleTicks();
        bool sawFalling = false;
        bool sawHold = false;
        for (const ClusterRun& run : held) {
            free(run);
            manager().CheckThrottling();
            const UINT64 free = bulk().GetPoolClusters();
            const UINT32 ticks = hostThrottleTicks();
            EXPECT_LE(ticks, previous) << free << " free";
            if (free < critical) {
                EXPECT_GE(ticks, 1U) << free << " free";
                sawFalling = sawFalling || (ticks > 1 && ticks < 120);
            } else if (free < elevated) {
                EXPECT_EQ(ticks, 1U) << free << " free";
                sawHold = true;
            } else {
                EXPECT_EQ(ticks, 0U) << free << " free";
            }
            EXPECT_EQ(synchronousWrites(), ticks > 0) << free << " free";
            previous = ticks;
        }
        EXPECT_TRUE(sawFalling);
        EXPECT_TRUE(sawHold);
        EXPECT_EQ(hostThrottleTicks(), 0U);
        EXPECT_FALSE(synchronousWrites());
        EXPECT_EQ(manager().GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL), 0U);
        expectClustersAddUp();
    });
}

// What the disks' adapter keeps of the packets sent to the pack's disks:
// how many, and their bytes.
std::pair<size_t, size_t> recordedPackets(systempack::SystemPack& pack)
{
    std::pair<size_t, size_t> recorded;
    for (unsigned slot = 0; slot < clusterpack::kDisks; ++slot) {
        for (const disktest::SentPacket& sent : pack.stack().disks().adapter().sent(slot)) {
            ++recorded.first;
            recorded.second += sent.dataOut.size();
        }
    }
    return recorded;
}

// A long run of committed pairs (the fill above, a benchmark) must not
// grow the process: nothing below the pack keeps what the commits wrote.
TEST(ClusterAllocFull, CommittedPairsLeaveNoRecordOfTheirWritesBehind)
{
    clusterpack::onLoadedPackWithDisks([](systempack::SystemPack& pack) {
        const std::pair<size_t, size_t> before = recordedPackets(pack);
        for (unsigned pair = 0; pair < 64; ++pair) {
            Runs got;
            ASSERT_EQ(allocate(144, got).value, StatusCode::Success);
            for (const ClusterRun& run : got) {
                free(run);
            }
        }
        EXPECT_EQ(recordedPackets(pack), before);
    });
}

} // namespace
