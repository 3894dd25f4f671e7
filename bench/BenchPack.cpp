/*
 * Builds the one disk pack of a program and layers further state on it. BenchPack::get() starts
 * the region stack and loads the zone manager; clusterPack() and readyLaidAsNew() add their own
 * steps to that same pack through loadAsNew(). A step's result lands in mReady, which makes later
 * steps do nothing once one has failed, and ready() turns that into a skipped benchmark.
 */
#include "bench/BenchPack.h"

#include <fcntl.h>
#include <unistd.h>

#include "bench/BenchCores.h"
#include "bench/KernelServices.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace benchpack {

namespace {

constexpr unsigned long kSector = 512;

} // namespace

bool loadCatWithLunZero(UINT64 lunMaxLba)
{
    CATManager& catm = *CATManager::GetInstance();
    if (!catm.Initialize().ok() || !catm.LoadDiskPack().ok()) {
        return false;
    }
    UINT32 lun = 0;
    IOTracker iot(IOTracker::WRITE);
    // The commit is tried only after createLun succeeds, and a LUN numbered other than 0 counts as
    // a failure.
    if (catm.GetCATLookupTable().createLun(lun, lunMaxLba, 0, iot, false, false).failed() || !iot.commit().ok() ||
        lun != 0) {
        return false;
    }
    SystemManager& system = *SystemManager::GetInstance();
    // A tracker that already exists is kept and only pointed at this CAT manager.
    if (system.pHostLbaCacheTracker == nullptr) {
        system.pHostLbaCacheTracker = new HostLbaTracker;
    }
    system.pHostLbaCacheTracker->catManager = &catm;
    return true;
}

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tBenchPack", 100, body); }

BenchPack& BenchPack::get(unsigned disks)
{
    benchcores::coresCalibrated();
    // Only the first call's `disks` counts: get(2) followed by get(4) still answers with the
    // two-disk pack.
    static BenchPack* pack = new BenchPack(disks); // lives to the end of the run
    return *pack;
}

// The comma expression makes install() run before the stack member is constructed.
BenchPack::BenchPack(unsigned disks) : mStack((benchkernel::install(), regionstack::disksInSlots(disks)))
{
    // Returning here leaves mReady false, so loadAsNew() does nothing and ready() skips the
    // benchmark.
    if (DiskManager::Created() != nullptr) {
        return; // another benchmark's disks are up
    }
    onProcessThread([this] { mStack.start(); });
    // Set before the load, because loadAsNew() returns at once while it is false; the step's own
    // result then replaces it.
    mReady = true;
    loadAsNew([] {
        ZoneManager* zm = ZoneManager::GetInstance();
        SystemManager* system = SystemManager::GetInstance();
        if (system->pMetaDataTracker == nullptr) {
            system->pMetaDataTracker = new ZoneMetaDataTracker;
        }
        return zm->Initialize().ok() && zm->LoadDiskPack().ok();
    });
}

ZoneMetaDataTracker& BenchPack::cache() const { return *SystemManager::GetInstance()->pMetaDataTracker; }

void BenchPack::loadAsNew(const std::function<bool()>& step)
{
    if (!mReady) {
        return;
    }
    SystemManager* system = SystemManager::GetInstance();
    system->setClearDiskRequested(true);
    onProcessThread([&] { mReady = step(); });
    // The request is system-wide, so it is dropped as soon as the step's thread has ended.
    system->setClearDiskRequested(false);
}

std::vector<std::pair<int, off_t>> BenchPack::imagePlaces(unsigned long zone, unsigned long offset)
{
    std::vector<std::pair<int, off_t>> places;
    onProcessThread([&] {
        const ZoneTable::ZoneTableEntry entry = ZoneLayout::Lookup(zone);
        unsigned int copies[2] = {};
        (void)entry.CalculateDataRegion(offset, copies[0]);
        (void)entry.CalculatePrimaryRedundancyRegion(offset, copies[1]);
        // The data copy comes first and its redundancy second, an order that callers taking only
        // the front entry rely on. LBA 2048 becomes byte 1,048,576.
        for (unsigned int copy : copies) {
            UINT64 lba = 0;
            (void)RegionManager::GetInstance()->GetLBA(lba, entry.mLogicalDisk[copy], entry.mRegionNumber[copy],
                                                       offset);
            places.emplace_back(imageFile(mStack.slotOf(entry.mLogicalDisk[copy])), static_cast<off_t>(lba * kSector));
        }
    });
    return places;
}

int BenchPack::imageFile(unsigned slot)
{
    // Files are opened on first use and stay open with the pack. Slot 3 on an empty list grows it
    // to four entries of -1; a failed open also leaves -1, so the next call tries again.
    if (mImages.size() <= slot) {
        mImages.resize(slot + 1, -1);
    }
    if (mImages[slot] < 0) {
        mImages[slot] = ::open(mStack.disks().imagePath(slot).c_str(), O_RDWR);
    }
    return mImages[slot];
}

BenchPack& clusterPack(unsigned disks)
{
    BenchPack& pack = BenchPack::get(disks);
    // `loaded` is true even when the load failed, as it only makes the step run once; the outcome
    // is in pack.ready().
    [[maybe_unused]] static const bool loaded = (pack.loadAsNew([] {
        ClusterManager* manager = ClusterManager::GetInstance();
        return Zone0InfoTable::GetInstance().LoadDiskPack(false).ok() && manager->Initialize().ok() &&
               manager->LoadDiskPack().ok();
    }),
                                                 true);
    return pack;
}

BenchPack* ready(benchmark::State& state, BenchPack& pack)
{
    if (!pack.ready()) {
        state.SkipWithError("the pack did not come up");
        return nullptr;
    }
    // Recorded once for each calling thread, hence thread_local and not static.
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
    return &pack;
}

bool readyLaidAsNew(benchmark::State& state, BenchPack& pack, const std::function<bool()>& step, const char* failure,
                    const std::function<bool()>& fill)
{
    if (ready(state, pack) == nullptr) {
        return false;
    }
    // Later calls' `step` and `fill` are ignored. A failed step leaves the pack itself not ready,
    // while a failed fill is remembered only here.
    static const bool laid = [&] {
        pack.loadAsNew(step);
        bool ok = pack.ready();
        if (ok && fill) {
            onProcessThread([&] { ok = fill(); });
        }
        return ok;
    }();
    if (!laid) {
        state.SkipWithError(failure);
    }
    return laid;
}

} // namespace benchpack
