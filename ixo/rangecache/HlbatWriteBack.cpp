// Write-back of the journal's post-write elements. A write worker claims an
// element's clusters in the write-worker interlock and locks its entries'
// cached ranges in one pass (LockRangeMultiple); the CAT manager then has
// the cached data written (WriteRangeMultiple): the CAT gives the clusters,
// the zones take the data run by run. A single dirty range goes the same
// way, as an element of one entry.
//
// Which entries take part is decided once, before the data is captured and
// the clusters are asked for: the runs are laid over the captured data in
// order, so an entry in one of the two sets only would shift every later
// run's data into another host cluster's cluster.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/BulkClusterAllocator.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/HostLbaWriteServices.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

namespace {

Trace HLBATraceVRBHWrite("hlbatracker", "vrbh", "write", false);

using CroIterator = CacheRangeTracker::CroIterator;
using CacheRangeObject = CacheRangeTracker::CacheRangeObject;

constexpr int kInlineAllocationPriority = 119;
constexpr UINT32 kLivelockEvery = 20;
constexpr int kLivelockMaxTicks = 5;
// A single request longer than this is trimmed to its own range.
constexpr UINT32 kTrimAboveBlocks = 64;
constexpr UINT64 kSectorBytes = 512;

UINT64 alignDown(UINT64 value, UINT32 shift) { return value & ~((UINT64{1} << shift) - 1); }
UINT64 alignUp(UINT64 value, UINT32 shift) { return alignDown(value + (UINT64{1} << shift) - 1, shift); }

std::ostream& taskPrefix(std::ostream& os) { return os << "[" << selfThreadName() << "] "; }

// Applies `visit` to the interlock range of every entry, in order.
template <typename Visit>
void forEachInterlockRange(const PostWriteElem& pwe, Visit&& visit)
{
    UINT64 end = 0;
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        const RangeInterlockRange range = HostLbaTracker::PweInterlockRange(pwe, i, end);
        if (range.length != 0) {
            visit(range);
        }
        end = range.end();
    }
}

void lockPweInterlock(RangeInterlock& interlock, const PostWriteElem& pwe)
{
    RangeInterlock::InternalHold hold(interlock);
    forEachInterlockRange(pwe,
                          [&](const RangeInterlockRange& range) { interlock.LockInternal(range, hold.Priority()); });
}

// One LockRangeMultiple: passes over the entries under the set lock until
// none meets a busy cached range. A worker never waits while it holds
// cached ranges of the element: it lets them go, waits for the busy one
// alone and starts again holding only that.
class MultipleLock {
public:
    MultipleLock(HostLbaTracker& tracker, PostWriteElem& pwe, UINT32 shift, bool checkAlignment)
        : mTracker(tracker), mPwe(pwe), mIo(*pwe.setIot), mSet(pwe.entries[0].lun), mShift(shift),
          mCheckAlignment(checkAlignment)
    {
    }

    StatusCode Run()
    {
        for (;;) {
            MakeHandles();
            mEntry = &mTracker.findAndLockSet(mSet);
            CroIterator conflict;
            UINT32 at = 0;
            const StatusCode pass = Pass(conflict, at);
            if (pass.value != StatusCode::CACHE_LockInUse) {
                Finish();
                CompleteLocks();
                return pass;
            }
            BackOff(conflict, at);
        }
    }

private:
    // Every entry locked in order; the first failure is the result.
    // CACHE_LockInUse ends the pass at entry `at`, the set still locked.
    StatusCode Pass(CroIterator& conflict, UINT32& at)
    {
        StatusCode result = StatusCode::LastStatusCode;
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            const StatusCode status = LockEntry(i, conflict);
            if (status.value == StatusCode::CACHE_LockInUse) {
                at = i;
                return status;
            }
            if (i == 0 || result.ok()) {
                result = status;
            }
        }
        return result;
    }

    // The range entry i locks: its blocks widened to whole alignment units.
    struct Range {
        UINT64 aligned;
        UINT32 length;
    };
    Range RangeOf(UINT32 i) const
    {
        const PostWriteElem::Entry& entry = mPwe.entries[i];
        const UINT64 aligned = alignDown(entry.lba, mShift);
        const UINT64 length = entry.length == 0 ? 0 : alignUp(entry.lba + entry.length, mShift) - aligned;
        return {aligned, static_cast<UINT32>(length)};
    }

    // The handles the pass will fill, made before the set is taken so that
    // the set is held for the locking alone; a pass that backs off uses up
    // only those of the entries it reached.
    void MakeHandles()
    {
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            if (mMade[i] == nullptr) {
                const Range range = RangeOf(i);
                mMade[i] = std::make_unique<CacheTrackerObject>(mSet, range.aligned, range.length, &mIo);
            }
        }
    }

    StatusCode LockEntry(UINT32 i, CroIterator& conflict)
    {
        PostWriteElem::Entry& entry = mPwe.entries[i];
        const auto [aligned, length] = RangeOf(i);
        if (mCheckAlignment && (aligned != entry.lba || length != entry.length)) {
            CheckUnaligned(i);
        }
        for (;;) {
            const StatusCode status = mTracker.LockRangeHelper(mSet, aligned, length, entry.cto, mIo, conflict, false,
                                                               0, true, 0, LastLockedBefore(i), std::move(mMade[i]));
            if (status.value != StatusCode::CACHE_RangeIncomplete) {
                return status;
            }
            // The helper gave the set up: take it again and retry the entry.
            mEntry = &mTracker.findAndLockSet(mSet);
        }
    }

    const CacheRangeObject* LastLockedBefore(UINT32 i) const
    {
        const CacheTrackerObject* previous = i == 0 ? nullptr : mPwe.entries[i - 1].cto;
        return previous == nullptr || previous->mRangeList.empty() ? nullptr
                                                                   : &previous->CroOf(*previous->mRangeList.back());
    }

    void CompleteLocks()
    {
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            if (mPwe.entries[i].cto != nullptr) {
                mTracker.CompleteLock(*mPwe.entries[i].cto);
            }
        }
    }

    void CheckUnaligned(UINT32 i) const
    {
        if (mPwe.oneAtATime && mPwe.numEntries == 1 && i == 0) {
            return;
        }
        TRACE(HLBATraceError) << "[" << selfThreadName() << "] "
                              << "PWE with non-cluster-aligned entry not marked one-at-a-time:" << mPwe << std::endl;
        IXO_ASSERT("pwe.oneAtATime && pwe.numEntries == 1 && set == 0", false);
    }

    // The handles of the pass let go, and the busy range waited for; the
    // set and tracker locks go with the wait.
    void BackOff(CroIterator conflict, UINT32 at)
    {
        for (UINT32 i = 0; i < at; ++i) {
            PostWriteElem::Entry& entry = mPwe.entries[i];
            if (entry.cto != nullptr) {
                entry.cto->DeleteCTO(CacheTrackerObject::ReleaseLocks);
                entry.cto = nullptr;
            }
        }
        if (mGiven != nullptr) {
            mGiven->ReleaseForTransaction(mIo);
            mGiven = nullptr;
        }
        ++mAttempts;
        const UINT64 base = conflict->GetRangeBase();
        const UINT64 end = conflict->GetRangeEnd();
        if (CASHTraceVRBLSync.IsOn()) {
            taskPrefix(CASHTraceVRBLSync)
                << "SyncOnCRO::LRMRange " << base << " - " << end << " iot " << HexPrint{mIo.getID(), 4} << " count # "
                << mAttempts << " set # " << at << std::endl;
        }
        CacheRangeObject* waited = conflict.get();
        if (mTracker.SyncOnCROAvailable(conflict, mIo).value == StatusCode::LockHasBeenDeleted) {
            return;
        }
        mGiven = waited;
        if (mAttempts % kLivelockEvery != 0) {
            return;
        }
        if (!mLivelock) {
            taskPrefix(coutTrace) << "SyncOnCRO::LRMRange LIVELOCK " << base << " - " << end << " iot "
                                  << HexPrint{mIo.getID(), 4} << " count # " << mAttempts << std::endl;
            mLivelock = true;
        }
        (void)vx::taskDelay(rand() % kLivelockMaxTicks + 1);
    }

    void Finish()
    {
        if (mGiven != nullptr) {
            mGiven->GiveLockAfterSync(mIo);
        }
        if (mLivelock) {
            taskPrefix(coutTrace) << "SyncOnCRO::LRMRange ESCAPE "
                                  << " count # " << mAttempts << std::endl;
        }
        mTracker.ReleaseSet(*mEntry);
    }

    HostLbaTracker& mTracker;
    PostWriteElem& mPwe;
    IOTracker& mIo;
    const UINT32 mSet;
    const UINT32 mShift;
    const bool mCheckAlignment;
    CacheRangeTracker::SetMapEntry* mEntry = nullptr;
    CacheRangeObject* mGiven = nullptr;
    UINT32 mAttempts = 0;
    bool mLivelock = false;
    std::unique_ptr<CacheTrackerObject> mMade[PostWriteElem::MAX_SETS];
};

// The room for one allocation's runs.
class RunArray {
public:
    RunArray() : mRuns(hostLbaWriteServices().NewRuns(HostLbaTracker::kMaxWriteBackRuns)) {}
    ~RunArray() { hostLbaWriteServices().DeleteRuns(mRuns); }
    RunArray(const RunArray&) = delete;
    RunArray& operator=(const RunArray&) = delete;

    ClusterRun* get() const { return mRuns; }

private:
    ClusterRun* mRuns;
};

// The element while it registers with the cache manager's diagnostics.
class PostWriteElemContext : public DiagnosticContext {
public:
    explicit PostWriteElemContext(const PostWriteElem& pwe) : mPwe(pwe)
    {
        CacheManagerDiagnosticsHandler.RegisterContext(this);
    }
    ~PostWriteElemContext() override { Unregister(); }
    void DisplayContext(std::ostream& os) override { os << mPwe << std::endl; }

private:
    const PostWriteElem& mPwe;
};

// One write-back: the entries that take part, their captured data and the
// runs the CAT gives them.
class WriteBack {
public:
    WriteBack(HostLbaTracker& tracker, PostWriteElem& pwe)
        : mTracker(tracker), mPwe(pwe), mServices(hostLbaWriteServices())
    {
    }

    // Entries not Success, or not addressable by the CAT, take no part;
    // the others are captured into the combined window.
    void Capture()
    {
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            PostWriteElem::Entry& entry = mPwe.entries[i];
            if (entry.status.ok() && !mServices.IsRangeAddressable(entry.lun, entry.lba, entry.length)) {
                entry.status = StatusCode::CATM_LBAOutOfRange;
            }
            if (entry.status.failed()) {
                coutTrace << "bad status code " << entry.status << std::endl;
                continue;
            }
            IXO_ASSERT("pwe.writeRequest[set].pCto", entry.cto != nullptr);
            mTakesPart[i] = true;
            ++mTakingPart;
            mLocked[i] = {entry.lun, entry.cto->mBase, entry.cto->mLen};
            mWindows[i] = entry.cto->mWindow;
            mCombined.add(mWindows[i]);
        }
    }

    // With mayUnlock the cached ranges go now; the captured windows keep
    // their data.
    void UnlockEarly()
    {
        IXO_ASSERT("!pwe.hasUnlocked", !mPwe.hasUnlocked);
        if (!mPwe.mayUnlock) {
            return;
        }
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            PostWriteElem::Entry& entry = mPwe.entries[i];
            if (entry.cto != nullptr) {
                mTracker.UnlockRange(entry.cto, false);
                entry.cto = nullptr;
            }
        }
        mPwe.hasUnlocked = true;
    }

    // The clusters of the entries that take part; a failure is every such
    // entry's, and nothing is to be written.
    StatusCode Allocate(ClusterRun* runs, UINT32& numberOfRuns)
    {
        if (mTakingPart == 0) {
            return FirstEntryFailure();
        }
        StatusCode result = AllocateTakingPart(runs, numberOfRuns);
        if (result.ok() && !RunsCoverCapture(runs, numberOfRuns)) {
            TRACE(HLBATraceError) << __FILE__ << ":" << __LINE__ << " runs do not cover the data of " << mPwe
                                  << std::endl;
            result = StatusCode::InternalError;
        }
        if (result.failed()) {
            FailTakingPart(result);
        }
        return result;
    }

    // The runs written in order from the combined window; the first
    // failing write ends it.
    StatusCode WriteZones(const ClusterRun* runs, UINT32 numberOfRuns)
    {
        UINT64 offset = 0;
        for (UINT32 r = 0; r < numberOfRuns; ++r) {
            const HostLbaWriteServices::RunPlace place = mServices.PlaceOf(runs, r);
            const UINT64 bytes = UINT64{place.clusters} * SystemDrivePackInfo.mClusterSize;
            DataWindow part(mCombined, offset, bytes);
            const UINT64 start = getTimebase();
            const StatusCode written = mServices.WriteZone(place.zone, place.zoneOffset, part, *mPwe.setIot);
            const UINT64 us = ticksToUs(getTimebase() - start);
            mTracker.userZMwrite.record(bytes, us);
            mTracker.zmWriteTimings.Add(static_cast<UINT32>(std::min<UINT64>(us, 0xFFFFFFFF)));
            if (written.failed()) {
                FailTakingPart(written);
                if (mPwe.wroteNewClusters) {
                    UnmapUnwritten(offset / kSectorBytes);
                }
                return written;
            }
            offset += bytes;
        }
        return StatusCode::Success;
    }

    // TODO(pagecache): BFC::overwrite of every taking part entry's copy
    // (LUN, locked start x 512, its window, the element's transaction),
    // its answer ignored.

private:
    StatusCode AllocateTakingPart(ClusterRun* runs, UINT32& numberOfRuns)
    {
        if (mTakingPart == mPwe.numEntries) {
            return AllocateFor(mPwe, runs, numberOfRuns);
        }
        // The clusters are asked for the taking part entries alone, in an
        // element of their own.
        auto part = std::make_unique<PostWriteElem>();
        part->oneAtATime = mPwe.oneAtATime;
        part->transIO = mPwe.transIO;
        part->setIot = mPwe.setIot;
        UINT32 map[PostWriteElem::MAX_SETS];
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            if (mTakesPart[i]) {
                map[part->numEntries] = i;
                part->entries[part->numEntries++] = mPwe.entries[i];
                part->totalLength += mPwe.entries[i].length;
            }
        }
        const StatusCode result = AllocateFor(*part, runs, numberOfRuns);
        for (UINT32 j = 0; j < part->numEntries; ++j) {
            mPwe.entries[map[j]].status = part->entries[j].status;
        }
        mPwe.wroteNewClusters = mPwe.wroteNewClusters || part->wroteNewClusters;
        return result;
    }

    StatusCode AllocateFor(PostWriteElem& pwe, ClusterRun* runs, UINT32& numberOfRuns)
    {
        if (pwe.transIO) {
            const CodePathPriority priority(kInlineAllocationPriority);
            return mTracker.AllocClustersForPWE(pwe, runs, &numberOfRuns, nullptr);
        }
        return bulkClusterAllocator().Allocate(mTracker, pwe, runs, &numberOfRuns);
    }

    bool RunsCoverCapture(const ClusterRun* runs, UINT32 numberOfRuns)
    {
        UINT64 clusters = 0;
        for (UINT32 r = 0; r < numberOfRuns; ++r) {
            clusters += mServices.PlaceOf(runs, r).clusters;
        }
        return clusters * SystemDrivePackInfo.mClusterSize == mCombined.GetLength();
    }

    // The CAT names the new clusters already, and the runs from the failed
    // one on hold whatever they held before, maybe another LUN's data:
    // their host clusters are unmapped, to read as zeros until the data is
    // written again. Only after an allocation that mapped new clusters:
    // clusters overwritten in place hold the range's own older data. A
    // cluster an unaligned write fills in part stays too: kept, its other
    // sectors hold older data of the host's; mapped anew, it was zeroed
    // before the CAT named it. `written` sectors of the capture reached
    // the zones.
    void UnmapUnwritten(UINT64 written)
    {
        const UINT32 shift = SystemDrivePackInfo.mClusterSectorBits;
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            if (!mTakesPart[i]) {
                continue;
            }
            const RangeInterlockRange& locked = mLocked[i];
            if (written >= locked.length) {
                written -= locked.length;
                continue;
            }
            const PostWriteElem::Entry& entry = mPwe.entries[i];
            const UINT64 from = std::max(locked.offset + written, alignUp(entry.lba, shift));
            const UINT64 to = std::min(locked.offset + locked.length, alignDown(entry.lba + entry.length, shift));
            written = 0;
            if (to <= from) {
                continue;
            }
            RangeInterlockRange rest{locked.set, from, to - from};
            StatusCode status = StatusCode::InternalError;
            if (mTracker.IsWriteWorkerInterlockHeld(rest)) {
                status = mServices.UnmapHostClusters(rest.set, rest.offset, rest.length);
            }
            if (status.failed()) {
                TRACE(HLBATraceError) << __FILE__ << ":" << __LINE__ << " unwritten clusters of lun " << rest.set
                                      << " lba " << rest.offset << " length " << rest.length
                                      << " left mapped: " << status << std::endl;
            }
        }
    }

    void FailTakingPart(StatusCode status)
    {
        for (UINT32 i = 0; i < mPwe.numEntries; ++i) {
            if (mTakesPart[i] && mPwe.entries[i].status.ok()) {
                mPwe.entries[i].status = status;
            }
        }
    }

    StatusCode FirstEntryFailure() const
    {
        return mPwe.numEntries == 0 ? StatusCode(StatusCode::LastStatusCode) : mPwe.entries[0].status;
    }

    HostLbaTracker& mTracker;
    PostWriteElem& mPwe;
    HostLbaWriteServices& mServices;
    bool mTakesPart[PostWriteElem::MAX_SETS] = {};
    // Each taking part entry's locked range, as captured.
    RangeInterlockRange mLocked[PostWriteElem::MAX_SETS];
    UINT32 mTakingPart = 0;
    DataWindow mWindows[PostWriteElem::MAX_SETS];
    DataWindow mCombined;
};

} // namespace

RangeInterlockRange HostLbaTracker::PweInterlockRange(const PostWriteElem& pwe, UINT32 index, UINT64 previousEnd)
{
    const UINT32 shift = SystemDrivePackInfo.mClusterSectorBits;
    const PostWriteElem::Entry& entry = pwe.entries[index];
    const UINT64 start = std::max(alignDown(entry.lba, shift), previousEnd);
    UINT64 end = alignUp(entry.lba + entry.length, shift);
    if (index + 1 < pwe.numEntries) {
        end = std::min(end, pwe.entries[index + 1].lba);
    }
    IXO_ASSERT_CMP("end", end, >=, "start", start);
    return {entry.lun, start, end - start};
}

void HostLbaTracker::UnlockPweInterlock(const PostWriteElem& pwe)
{
    RangeInterlock::InternalHold hold(writeWorkerInterlock);
    forEachInterlockRange(
        pwe, [&](const RangeInterlockRange& range) { writeWorkerInterlock.UnlockInternal(range, hold.Priority()); });
}

StatusCode HostLbaTracker::LockRangeMultiple(PostWriteElem& pwe, UINT32 alignShift, bool lockInterlock,
                                             bool checkAlignment)
{
    if (pwe.numEntries == 0) {
        return StatusCode::LastStatusCode;
    }
    IXO_ASSERT("pwe.setIot", pwe.setIot != nullptr);
    if (lockInterlock) {
        lockPweInterlock(writeWorkerInterlock, pwe);
    }
    StatusCode result = StatusCode::LastStatusCode;
    {
        // One context for the element's ranges, not one each under the set lock.
        const PostWriteElemContext context(pwe);
        result = MultipleLock(*this, pwe, alignShift, checkAlignment).Run();
    }
    PostWriteElem::Entry& first = pwe.entries[0];
    if (trimLargeWriteRanges && result.ok() && pwe.numEntries == 1 && pwe.totalLength > kTrimAboveBlocks) {
        TRACE(HLBATraceVRBHWrite) << __FILE__ << ":" << __LINE__ << " Trimming CTO for pwe " << pwe << " lun "
                                  << first.lun << " lba " << first.lba << " length " << first.length << std::endl;
        (void)TrimRange(*first.cto); // a range left untrimmed only locks more than it needs
    }
    if (lockInterlock && result.failed()) {
        UnlockPweInterlock(pwe);
    }
    return result;
}

StatusCode HostLbaTracker::AllocClustersForPWE(PostWriteElem& pwe, ClusterRun* runs, UINT32* numberOfRuns,
                                               ClusterRun* extraRuns)
{
    const PerfSample timing(catAllocateTimings);
    HostLbaWriteServices& services = hostLbaWriteServices();
    UINT32 newClusters = 0;
    StatusCode result = StatusCode::LastStatusCode;
    if (pwe.oneAtATime) {
        IXO_ASSERT_CMP("pwe.numEntries", pwe.numEntries, ==, "1", 1u);
        PostWriteElem::Entry& entry = pwe.entries[0];
        UINT64 lba = entry.lba;
        result = services.ClusterRangeCheck(entry.lun, lba, entry.length, runs, *numberOfRuns, newClusters);
    } else {
        result = services.ClusterRangePopulate(pwe, newClusters, runs, *numberOfRuns, extraRuns);
    }
    if (result.ok()) {
        IXO_ASSERT_CMP("numberOfRuns", *numberOfRuns, >=, "1", 1u);
        IXO_ASSERT_CMP("numberOfRuns", *numberOfRuns, <=, "kMaxWriteBackRuns", kMaxWriteBackRuns);
        pwe.wroteNewClusters = pwe.wroteNewClusters || newClusters > 0;
    }
    return result;
}

StatusCode HostLbaTracker::WriteBackRangeMultiple(PostWriteElem& pwe)
{
    IXO_ASSERT("pwe.setIot", pwe.setIot != nullptr);
    WriteBack writeBack(*this, pwe);
    writeBack.Capture();
    writeBack.UnlockEarly();
    const RunArray runs;
    UINT32 numberOfRuns = 0;
    StatusCode result = writeBack.Allocate(runs.get(), numberOfRuns);
    if (result.ok()) {
        result = writeBack.WriteZones(runs.get(), numberOfRuns);
    }
    if (result.ok()) {
        zmWritesPerWriteBack[pwe.entries[0].lun].Add(numberOfRuns);
    }
    return result;
}

StatusCode HostLbaTracker::WriteRangeMultiple(PostWriteElem& pwe)
{
    const PostWriteElemContext context(pwe);
    const StatusCode result = WriteBackRangeMultiple(pwe);
    if (result.failed() && !pwe.hasUnlocked) {
        for (UINT32 i = 0; i < pwe.numEntries; ++i) {
            if (pwe.entries[i].cto != nullptr) {
                ClearCTO(*pwe.entries[i].cto);
            }
        }
    }
    return result;
}

StatusCode HostLbaTracker::WriteBackRange(unsigned long set, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                                          IOTracker& io)
{
    auto pwe = std::make_unique<PostWriteElem>();
    // The client request is never read by the write-back: none is named.
    pwe->entries[0] = {static_cast<UINT32>(set), base, static_cast<UINT32>(length), &cto, nullptr,
                       StatusCode::Success,      &io};
    pwe->setIot = &io;
    pwe->oneAtATime = true;
    pwe->numEntries = 1;
    pwe->totalLength = static_cast<UINT32>(length);
    return WriteBackRangeMultiple(*pwe);
}

void HostLbaTracker::CleanupRange(CacheTrackerObject& cto)
{
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end(); ++node) {
        CacheRangeObject& cro = cto.CroOf(*node);
        if (!cro.mLRUNode.active || cro.mDirty != 0) {
            continue;
        }
        mMemPool->mLRU.RemoveFromLRU(cro);
        DataStore* store = cro.pStore;
        if (store != nullptr) {
            cro.pStore = nullptr;
            cro.SetCoveredRange(cro.mCoveredBase, cro.mCoveredLength);
            store->DecRef();
        }
    }
    cto.mWindow = DataWindow();
}
