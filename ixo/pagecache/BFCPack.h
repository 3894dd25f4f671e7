// The cache-disk pack: the page caches that keep host data on the pack's
// cache disks. Here it notes the cache disks it has been told of and the
// rebuilds asked of it, and holds one page cache per data type, none of
// them loaded; it owns no regions.
// TODO(pagecache): the page caches, their metadata and the rebuild thread.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/pagecache/BFCInterface.h"

// The production page caches' parameters.
struct BFCProductionParams {};

template <class Params>
class BFCPack {
public:
    BFCPack() = default;
    BFCPack(const BFCPack&) = delete;
    BFCPack& operator=(const BFCPack&) = delete;

    StatusCode Initialize() { return StatusCode::Success; }
    StatusCode LoadDiskPack(bool) { return StatusCode::Success; }
    StatusCode UnloadDiskPack() { return StatusCode::Success; }
    // Stops the page caches before power-off.
    void Shutdown() {}

    // A cache logical disk joined or left the pack: noted, and a rebuild
    // of the page caches is scheduled.
    void AddDisk(UINT16 ld)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mDisks.insert(ld);
        }
        ScheduleRebuild();
    }
    void RemoveOrExpungeDisk(UINT16 ld)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mDisks.erase(ld);
        }
        ScheduleRebuild();
    }
    // Whether a page cache owns or may own a region of a logical disk: no
    // page cache uses regions.
    // TODO(pagecache): ask the loaded caches.
    bool OwnsRegion(UINT16, UINT32) const { return false; }
    // Whether a page cache uses the logical disk: none uses any.
    // TODO(pagecache): ask the loaded caches.
    bool IsLDInUse(UINT16) const { return false; }
    // A disk error the error policy found in a page cache's region: the
    // cache that owns it would mark itself bad; none owns any.
    // TODO(pagecache): hand the error to the owning or inactive cache.
    void outOfBandError(unsigned short, unsigned long, ErrorPolicy::errorType, StatusCode) {}
    // The regions the page caches own now: none.
    void ReportAllocations(BFCAllocationMap& allocations) const { allocations.clear(); }
    // Asks the pack's thread to check for a rebuild.
    void ScheduleRebuild() { ++mRebuildRequests; }

    bool HasDisk(UINT16 ld) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mDisks.count(ld) != 0;
    }
    UINT32 GetRebuildRequests() const { return mRebuildRequests.load(); }

    // The page cache of a data type; null for a type that has none.
    BFCInterface* GetBFC(BFCInterface::DataType type) { return type < kDataTypes ? &mCaches[type] : nullptr; }

private:
    static constexpr UINT32 kDataTypes = BFCInterface::hlbat + 1;

    BFCInterface mCaches[kDataTypes];
    mutable std::mutex mLock;
    std::set<UINT16> mDisks;
    std::atomic<UINT32> mRebuildRequests{0};
};

class BFCPackProduction {
public:
    static BFCPack<BFCProductionParams>* GetInstance();
};
