// The bitmap windows of one allocation or reallocation, sorted and merged:
// each window (BitmapRange) names the cluster-bitmap sectors it covers and
// the caller's runs whose bits lie in it; the list (BitmapRangeList) keeps
// the windows in the order they are locked, ascending (segment zone,
// sector), and merges neighbours of one data zone that overlap or touch.
//
// A list's life: AddRun for every run, LockAll, LoadAll, CommitAll. Every
// window is loaded before any bit changes, so a window that cannot be read
// leaves the caller's runs as they were; a window is written back within
// the caller's tracker and released as soon as its runs are applied.
#pragma once

#include <iosfwd>
#include <new>
#include <optional>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/clustermanager/ClusterRunIndex.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabAllocator.h"

class CacheTrackerObject;
class IOTracker;

// The windows of one call at most: the clusters of the largest post-write
// element (4 x 576 KiB in 4 KiB clusters) plus 2, for both its old and new
// runs.
constexpr UINT32 kMaxBitmapRanges = (((4 * (576 * 1024 / 512)) / (4096 / 512)) + 2) * 2;
static_assert(kMaxBitmapRanges == 1156);

class BitmapRange : public dNode, public SlabAllocator<BitmapRange> {
public:
    // dataZone: the zone whose bitmap the window lies in.
    BitmapRange(UINT32 dataZone, UINT32 cbmZone, UINT32 startSector, UINT32 sectorCount);
    // Deletes both index lists and releases the window if still held.
    ~BitmapRange() override;
    BitmapRange(const BitmapRange&) = delete;
    BitmapRange& operator=(const BitmapRange&) = delete;

    UINT32 GetDataZone() const { return mDataZone; }
    UINT32 EndSector() const { return mStartSector + mSectorCount; }
    // The loaded window; only between LoadAll and the range's write-back.
    BitmapSegmentLoader& Loader();
    // Unlocks the window (through its loader once it has one).
    void Release();

    UINT32 mCbmZone;
    UINT32 mStartSector;
    UINT32 mSectorCount;
    dList<ClusterRunIndex> mAllocRuns;
    dList<ClusterRunIndex> mDeallocRuns;
    // The cache's handle of the locked window, until a loader takes it over.
    CacheTrackerObject* mCto = nullptr;

private:
    friend class BitmapRangeList;

    UINT32 mDataZone;
    std::optional<BitmapSegmentLoader> mLoader;
};

// Writes a changed window back in its loader's transaction. A failure is a
// broken invariant: the caller's bits would be lost while it goes on.
void writeBackClusterBitmap(BitmapSegmentLoader& loader, UINT32 zone);

class BitmapRangeList : public dList<BitmapRange> {
public:
    // Leaves the objects' storage as it is, even when value-initialised.
    BitmapRangeList();
    ~BitmapRangeList();
    BitmapRangeList(const BitmapRangeList&) = delete;
    BitmapRangeList& operator=(const BitmapRangeList&) = delete;

    // Takes ownership of a range made with new; it may be merged into a
    // neighbour and deleted.
    void Add(BitmapRange* range);
    // Merges the ranges after `position` into it while they overlap or touch.
    void MergeWithFollowing(iterator position);
    void Dump(std::ostream& os) const;

    // Adds the window of run `index` of the caller's array, listed among the
    // runs to allocate or (dealloc) to free; widen: whole 4 KiB units.
    [[nodiscard]] StatusCode AddRun(const CMClusterBitmapManager& bitmaps, const ClusterRun& run, UINT32 index,
                                    bool dealloc, bool widen);
    // Locks every window in list order for the tracker; rangesExtended: the
    // tracker must already hold each one extended. On a failure the windows
    // locked so far are released.
    [[nodiscard]] StatusCode LockAll(IOTracker& iot, bool rangesExtended);
    // Reads every locked window. On a failure every window is released and
    // no bit has changed.
    [[nodiscard]] StatusCode LoadAll(CMClusterBitmapManager& bitmaps, IOTracker& iot);
    // For each window in list order: update(range, loader), then the window
    // is written back with the tracker and released. A failed write-back is
    // a broken invariant, as in ClusterManager::SetClusterState.
    template <typename Update>
    void CommitAll(IOTracker& iot, Update&& update)
    {
        for (BitmapRange& range : *this) {
            update(range, range.Loader());
            WriteBack(range, iot);
        }
    }
    // How many windows hold their sectors locked.
    UINT32 LockedCount() const;
    // Unlocks every window still held.
    void ReleaseAll();

private:
    // The first objects of one kind live in the list itself, the rest in
    // their slab pool: most calls have one or two runs, and a slab object
    // costs four locked steps over its life.
    template <typename T>
    class FirstObjects {
    public:
        template <typename... Args>
        T* Make(Args... args)
        {
            for (unsigned i = 0; i < kCount; ++i) {
                if (!mUsed[i]) {
                    mUsed[i] = true;
                    return ::new (static_cast<void*>(mStore[i])) T(args...);
                }
            }
            return new T(args...);
        }
        // An object of either kind: made here or taken from its pool.
        void Destroy(T* object)
        {
            for (unsigned i = 0; i < kCount; ++i) {
                if (static_cast<void*>(object) == static_cast<void*>(mStore[i])) {
                    object->~T();
                    mUsed[i] = false;
                    return;
                }
            }
            delete object;
        }

    private:
        static constexpr unsigned kCount = 2;
        alignas(T) unsigned char mStore[kCount][sizeof(T)];
        bool mUsed[kCount] = {};
    };

    static bool Joins(const BitmapRange& first, const BitmapRange& second);
    static void Absorb(BitmapRange& into, BitmapRange& from);
    static void WriteBack(BitmapRange& range, IOTracker& iot);
    // Destroys an unlisted range and the run indexes it lists.
    void Destroy(BitmapRange* range);
    void DestroyIndexes(dList<ClusterRunIndex>& indexes);

    FirstObjects<BitmapRange> mRanges;
    FirstObjects<ClusterRunIndex> mIndexes;
};

std::ostream& operator<<(std::ostream& os, const BitmapRange& range);
std::ostream& operator<<(std::ostream& os, const BitmapRangeList& list);
