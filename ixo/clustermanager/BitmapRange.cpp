/*
 * Gathers the bitmap windows of many runs into a sorted list without overlaps within a data zone,
 * then takes them through lock, load, change and write-back. Ownership of a locked window moves
 * along the way: LockAll leaves the cache handle in the range, LoadAll hands it to a loader, and
 * Release gives it up through whichever holds it. Ranges and run indexes may live in slots inside
 * the list, so they must be destroyed by the list's own Destroy methods, not by a plain delete.
 */
#include "ixo/clustermanager/BitmapRange.h"

#include <algorithm>
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

// Sorts by segment zone first; the data zone takes no part, so ranges of different data zones with
// the same start compare as equal.
bool lessThan(const BitmapRange& a, const BitmapRange& b)
{
    return a.mCbmZone != b.mCbmZone ? a.mCbmZone < b.mCbmZone : a.mStartSector < b.mStartSector;
}

BitmapRange* following(BitmapRange& range) { return static_cast<BitmapRange*>(range.dnode_next); }

} // namespace

BitmapRange::BitmapRange(UINT32 dataZone, UINT32 cbmZone, UINT32 startSector, UINT32 sectorCount)
    : mCbmZone(cbmZone), mStartSector(startSector), mSectorCount(sectorCount), mDataZone(dataZone)
{
}

// Deletes the indexes still listed, which is right only for indexes made with new.
// BitmapRangeList::Destroy therefore empties both lists first, since its indexes may sit in the
// list's own slots.
BitmapRange::~BitmapRange()
{
    Release();
    mAllocRuns.clearAndDelete();
    mDeallocRuns.clearAndDelete();
}

BitmapSegmentLoader& BitmapRange::Loader()
{
    IXO_ASSERT("mLoader", mLoader.has_value());
    return *mLoader;
}

void BitmapRange::Release()
{
    // Once a loader exists it owns the lock, so unlocking mCto here as well would unlock twice.
    // Clearing mCto on both paths makes a second Release do nothing.
    if (mLoader.has_value()) {
        mLoader.reset(); // the loader unlocks what it holds
    } else if (mCto != nullptr) {
        zoneMetaDataCache().UnlockRange(mCto, false);
    }
    mCto = nullptr;
}

void writeBackClusterBitmap(BitmapSegmentLoader& loader, UINT32 zone)
{
    if (loader.WriteBack().failed()) {
        CM_TRACE_ERROR << "Error saving cluster bitmap for Zone " << zone << std::endl;
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "!FailedToSaveClusterBitmap");
    }
}

BitmapRangeList::BitmapRangeList() = default;

BitmapRangeList::~BitmapRangeList()
{
    // The list is emptied here, while mRanges and mIndexes still exist, because its nodes may be
    // stored inside them.
    while (BitmapRange* range = front()) {
        remove(range);
        Destroy(range);
    }
}

void BitmapRangeList::Destroy(BitmapRange* range)
{
    DestroyIndexes(range->mAllocRuns);
    DestroyIndexes(range->mDeallocRuns);
    mRanges.Destroy(range);
}

void BitmapRangeList::DestroyIndexes(dList<ClusterRunIndex>& indexes)
{
    while (ClusterRunIndex* index = indexes.front()) {
        indexes.remove(index);
        mIndexes.Destroy(index);
    }
}

bool BitmapRangeList::Joins(const BitmapRange& first, const BitmapRange& second)
{
    // Expects first to start no later than second. Touching counts: sectors 8-15 end at 16 and
    // join a range that starts at 16. The data zone must match as well, because a range carries
    // just one.
    return first.mCbmZone == second.mCbmZone && first.EndSector() >= second.mStartSector &&
           first.mDataZone == second.mDataZone;
}

void BitmapRangeList::Absorb(BitmapRange& into, BitmapRange& from)
{
    // The end is computed before mStartSector changes, since EndSector depends on it. Start 8 with
    // 8 sectors absorbing start 12 with 12 gives end 24, so start 8 with 16 sectors.
    const UINT32 end = std::max(into.EndSector(), from.EndSector());
    into.mStartSector = std::min(into.mStartSector, from.mStartSector);
    into.mSectorCount = end - into.mStartSector;
    // Splicing moves the index nodes, so destroying the absorbed range afterwards does not take
    // them along.
    into.mAllocRuns.splice(into.mAllocRuns.end(), from.mAllocRuns, from.mAllocRuns.begin(), from.mAllocRuns.end());
    into.mDeallocRuns.splice(into.mDeallocRuns.end(), from.mDeallocRuns, from.mDeallocRuns.begin(),
                             from.mDeallocRuns.end());
}

void BitmapRangeList::Add(BitmapRange* range)
{
    // Callers add their runs mostly in ascending order: walk from the tail.
    iterator position = end();
    // Stops with position at the first range that is not less than the new one. With starts 8, 16
    // and 24, a new start of 16 lands at the old 16, which is then tried for a join.
    for (iterator before = position; position != begin() && !lessThan(*--before, *range);) {
        position = before;
    }
    if (position != begin()) {
        iterator previous = position;
        --previous;
        // After this join the grown range may reach the ranges behind it, which the merge then
        // takes in. The caller's pointer is dead from here on.
        if (Joins(*previous, *range)) {
            Absorb(*previous, *range);
            Destroy(range);
            MergeWithFollowing(previous);
            return;
        }
    }
    // Absorbing lowers the start of the range at position to that of the new one. The order holds,
    // because the previous range is less than the new one.
    if (position != end() && Joins(*range, *position)) {
        Absorb(*position, *range);
        Destroy(range);
        MergeWithFollowing(position);
        return;
    }
    insert(position, range);
}

void BitmapRangeList::MergeWithFollowing(iterator position)
{
    IXO_ASSERT("position != end()", position != end());
    // The successor is read afresh each time round, as the last one has been destroyed. Each
    // absorbed range can push the end further, so the join test is repeated against the grown
    // range.
    for (BitmapRange* next = following(*position); next != nullptr && Joins(*position, *next);
         next = following(*position)) {
        Absorb(*position, *next);
        remove(next);
        Destroy(next);
    }
}

StatusCode BitmapRangeList::AddRun(const CMClusterBitmapManager& bitmaps, const ClusterRun& run, UINT32 index,
                                   bool dealloc, bool widen)
{
    UINT32 cbmZone = 0;
    UINT32 startSector = 0;
    UINT32 sectorCount = 0;
    const StatusCode status = bitmaps.GetClusterBitmapRange(run, cbmZone, startSector, sectorCount, widen);
    if (status.failed()) {
        return status;
    }
    // The index is listed before Add is called, because Add may merge the range into a neighbour
    // and destroy it.
    BitmapRange* range = mRanges.Make(run.startCluster.zone, cbmZone, startSector, sectorCount);
    (dealloc ? range->mDeallocRuns : range->mAllocRuns).push_back(mIndexes.Make(index));
    Add(range);
    return StatusCode::Success;
}

StatusCode BitmapRangeList::LockAll(IOTracker& iot, bool rangesExtended)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    // Ascending order keeps two lists that share windows from each waiting for a window the other
    // holds.
    for (BitmapRange& range : *this) {
        if (rangesExtended) {
            zoneMetaDataCache().AssertRangeExtended(range.mCbmZone, range.mStartSector, range.mSectorCount, iot);
        }
        const StatusCode status = manager.LockClusterRange(range, range.mCto, iot);
        if (status.failed()) {
            ReleaseAll();
            return status;
        }
    }
    return StatusCode::Success;
}

StatusCode BitmapRangeList::LoadAll(CMClusterBitmapManager& bitmaps, IOTracker& iot)
{
    for (BitmapRange& range : *this) {
        IXO_ASSERT("range.mCto", range.mCto != nullptr);
        // From here the loader owns the lock. mCto keeps its value as the mark that the window is
        // held, which LockedCount reads.
        range.mLoader.emplace(bitmaps, range.mCto, iot);
        const StatusCode status = range.mLoader->Load();
        if (status.failed()) {
            tracef(CMTraceErrorFlow, "%s:%u ", __FILE_NAME__, __LINE__);
            tracef(CMTraceErrorFlow, "3. Error reading cluster bitmap zone %u range 0x%x-0x%x\n", range.mCbmZone,
                   range.mStartSector, range.EndSector() - 1);
            // The failed loader has already unlocked its own window. This drops the loaders of
            // earlier ranges and unlocks later ranges, which still have only their handles.
            ReleaseAll();
            return status;
        }
    }
    return StatusCode::Success;
}

void BitmapRangeList::WriteBack(BitmapRange& range, IOTracker& iot)
{
    BitmapSegmentLoader& loader = range.Loader();
    // The write joins the tracker given to LoadAll, so CommitAll must be called with the same one.
    IXO_ASSERT("&loader.Tracker() == &iot", &loader.Tracker() == &iot);
    writeBackClusterBitmap(loader, range.mDataZone);
    range.Release();
}

void BitmapRangeList::ReleaseAll()
{
    for (BitmapRange& range : *this) {
        range.Release();
    }
}

UINT32 BitmapRangeList::LockedCount() const
{
    UINT32 locked = 0;
    for (const BitmapRange& range : *this) {
        locked += range.mCto != nullptr ? 1 : 0;
    }
    return locked;
}

void BitmapRangeList::Dump(std::ostream& os) const
{
    os << "Dumping BitmapRangeList:" << std::endl;
    for (const BitmapRange& range : *this) {
        os << range << std::endl;
    }
}

std::ostream& operator<<(std::ostream& os, const BitmapRange& range)
{
    return os << "Cluster bitmap range is Zone " << range.mCbmZone << " sector " << std::hex << range.mStartSector
              << std::dec << " num sectors " << range.mSectorCount << " " << range.mAllocRuns.size() << " alloc runs, "
              << range.mDeallocRuns.size() << " dealloc runs";
}

std::ostream& operator<<(std::ostream& os, const BitmapRangeList& list)
{
    list.Dump(os);
    return os;
}
