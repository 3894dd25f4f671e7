// Cluster population: the clusters a write-back writes into. One request
// keeps what is mapped and maps what is not (ClusterRangeCheck); a whole
// post-write element gets every written host cluster a cluster, the mapped
// ones reallocated (ClusterRangePopulate). Both ask the pool the write
// prefers first and the other one last. WriteCLT and "writeclt" write one
// CAT entry directly.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/ClusterRunList.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"

namespace {

// Tells LbaOutOfRangeInjected who is asking, so that an out-of-range error can be injected into
// ClusterRangePopulate (0) or ClusterRangeCheck (1) separately.
constexpr UINT32 kClusterRangeAllocatePoint = 0;
constexpr UINT32 kClusterRangeCheckPoint = 1;
// Ticks between two attempts on the preferred pool.
constexpr int kPoolRetryTicks = 5;
// The same-cluster test of a bulk overwrite compares layouts modulo
// 576 KiB, in clusters.
constexpr UINT32 kAlignmentSectors = 1152;
// Highest hash key that "writeclt" accepts; WriteCLT asserts the same bound in lab mode.
constexpr UINT32 kMaxHashKey = 7;

using Pool = ClusterManager::CM_POOL;

HexPrint hex64(UINT64 value) { return HexPrint{value, 4}; }

const char* taskNameOfCaller() { return vx::taskName(vx::taskIdSelf()); }

CATLookupTable& table() { return CATManager::GetInstance()->GetCATLookupTable(); }

ClusterManager::ClusterPool& pool(Pool which) { return ClusterManager::GetInstance()->GetPool(which); }

// The entry buffer of one call, back to its pool when the call ends.
struct EntryBuffer {
    // The descriptors hold a raw pointer to this buffer, so it has to outlive every CATEntries it
    // was attached to. Several descriptors may share it: Population attaches all of its requests
    // to one buffer.
    std::unique_ptr<WriteCATEntries> buffer{new WriteCATEntries};

    void Attach(CATEntries& entries) const { entries.pWriteCATEntries = buffer.get(); }
};

// The flag does double duty here. Besides what it tells the tracker, it is the mark by which this
// code sends an allocation to the transactional pool first.
bool isSmall(const IOTracker& iot) { return (iot.mFlags & IOTracker::kShortReadNoReadahead) != 0; }
void markSmall(IOTracker& iot) { iot.mFlags |= IOTracker::kShortReadNoReadahead; }

// The preferred pool asked twice, then the other once; the counters say
// which pool answered. `ask` is the call on one pool.
template <typename Ask>
StatusCode askPools(bool transactional, UINT32& retries, const char* fallbackTrace, Ask&& ask)
{
    // Any failure of the preferred pool is retried, whatever its status, and that status is
    // dropped: the caller sees success or the answer of the other pool. A request that ends up at
    // the other pool has waited two delays, 10 ticks, before it gets there, so the calling task
    // must be one that may block.
    CATManager::CatStats& stats = CATManager::GetInstance()->mStats;
    const Pool preferred = transactional ? ClusterManager::CM_TRANS_POOL : ClusterManager::CM_BULK_POOL;
    const Pool other = transactional ? ClusterManager::CM_BULK_POOL : ClusterManager::CM_TRANS_POOL;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ask(preferred).ok()) {
            ++(transactional ? stats.AllocTrans : stats.AllocBulk);
            return StatusCode::Success;
        }
        (void)vx::taskDelay(kPoolRetryTicks);
        // Counts failed attempts, not requests: a request that falls through to the other pool
        // adds two.
        ++retries;
    }
    TRACE(CATMTraceVRBLFlow) << fallbackTrace << (transactional ? "TRANSACTIONAL" : "BULK") << std::endl;
    const StatusCode status = ask(other);
    if (status.ok()) {
        // Counted by what was asked for and what was given: a transactional request served from
        // the bulk pool goes to AllocBulkOnTransReq, and the reverse to AllocTransOnBulkReq.
        ++(transactional ? stats.AllocBulkOnTransReq : stats.AllocTransOnBulkReq);
    }
    return status;
}

StatusCode allocateClusters(UINT32 count, UINT32 maxRuns, UINT32& numberOfRuns, ClusterRun* runs, IOTracker& iot,
                            bool transactional)
{
    return askPools(transactional, CATManager::GetInstance()->mStats.RetryAlloc,
                    "CATM::AllocCluster: alloc from prefered pool failed trying 'other', pref = ", [&](Pool which) {
                        // Starts at zero for each attempt, so a run count left by a failed try
                        // cannot leak into the next one.
                        unsigned long found = 0;
                        const StatusCode status =
                            which == ClusterManager::CM_TRANS_POOL
                                ? pool(which).AllocateClustersPT(count, 0, maxRuns, found, runs, iot)
                                : pool(which).AllocateClusters(count, 0, maxRuns, found, runs, iot);
                        numberOfRuns = static_cast<UINT32>(found);
                        return status;
                    });
}

// Arguments of one reallocation, kept together because they must stay the same over up to three
// attempts. oldRuns and runs have to be separate arrays: an attempt may write to runs, and the
// next one still needs the old clusters intact.
struct Reallocation {
    UINT32 count;
    const ClusterRun* oldRuns;
    UINT32 numberOfOldRuns;
    ClusterRun* runs;
    UINT32 maxRuns;
    bool transactional;
    bool forceNew;
    ClusterManager::CMAllocDebugContext* debug;
    // Reaches the pool through ReallocateClusters alone; the transactional call has no parameter
    // for it.
    ClusterRun* extraRuns;
};

// Offers the old runs to a pool and takes back r.count clusters, which may be the same ones.
// gotSame says so, and is meaningful only when the returned status is a success.
StatusCode reallocateClusters(const Reallocation& r, UINT32& numberOfRuns, IOTracker& iot, bool& gotSame)
{
    const auto policy = ClusterManager::ReturnToPool;
    return askPools(r.transactional, CATManager::GetInstance()->mStats.RetryReAlloc,
                    "CATM::ReallocCluster: alloc from prefered pool failed trying 'other', pref = ", [&](Pool which) {
                        return which == ClusterManager::CM_TRANS_POOL
                                   ? pool(which).ReallocateClustersPT(r.count, 0, r.maxRuns, r.oldRuns,
                                                                      r.numberOfOldRuns, r.runs, numberOfRuns, iot,
                                                                      policy, r.forceNew, &gotSame, r.debug, false)
                                   : pool(which).ReallocateClusters(r.count, 0, r.maxRuns, r.oldRuns, r.numberOfOldRuns,
                                                                    r.runs, numberOfRuns, iot, policy, r.forceNew,
                                                                    &gotSame, r.debug, r.extraRuns, false);
                    });
}

// Hands out the clusters of a run array one at a time, in order.
class RunCursor {
public:
    // Keeps the array by pointer, so the runs must stay in place and unchanged while the cursor is
    // in use. The two texts are the expressions that the assertions print, which lets a failure
    // tell which caller's cursor ran out.
    RunCursor(const ClusterRun* runs, UINT32 numberOfRuns, const char* indexText, const char* lengthText)
        : mRuns(runs), mNumberOfRuns(numberOfRuns), mIndexText(indexText), mLengthText(lengthText)
    {
    }

    // Takes the next cluster and writes its location into the entry; timestamp and hash key are
    // left to stampAllocated. With the runs zone 3 cluster 10 length 2 and zone 5 cluster 40
    // length 1, three calls give 3/10, 3/11 and 5/40.
    void MapNext(CATEntry& entry)
    {
        // The step to the next run waits for the next call instead of following the last cluster
        // of a run. After the final cluster the index therefore still points at a real run, and
        // the assertion below fires just when more clusters are asked for than the runs hold.
        if (mUsed == mRuns[mIndex].numberOfClusters) {
            ++mIndex;
            mUsed = 0;
        }
        IXO_ASSERT_CMP(mIndexText, mIndex, <, "numberOfRuns", mNumberOfRuns);
        const ClusterRun& run = mRuns[mIndex];
        // An empty run after the step above would otherwise hand out its start cluster, which does
        // not belong to it.
        IXO_ASSERT_CMP(mLengthText, run.numberOfClusters, !=, "0", 0u);
        entry.SetZoneNumber(run.startCluster.zone);
        entry.SetClusterNumber(run.startCluster.cluster + mUsed);
        ++mUsed;
    }

private:
    const ClusterRun* mRuns;
    UINT32 mNumberOfRuns;
    const char* mIndexText;
    const char* mLengthText;
    UINT32 mIndex = 0;
    UINT32 mUsed = 0;
};

// Marks an entry as in use by a write at tick `now`. The Allocated key matters later: CollectOld
// gives a cluster back to the pools if its entry has this key or MovedByDcm, and reports any other
// key as bad.
void stampAllocated(CATEntry& entry, UINT8 now)
{
    entry.SetTimestamp(now);
    entry.SetHashKey(CATEntry::Allocated);
}

// "first" or "last" entry lines of a range check.
void traceCheckedEntry(const char* what, UINT32 i, UINT32 n, const CATEntry& entry)
{
    if (i == 0) {
        TRACE(CATMTraceVRBMFlow) << "CAT:ClusterRangeCheck: " << what << " first CAT Entry " << entry;
    }
    if (i + 1 == n) {
        TRACE(CATMTraceVRBMFlow) << "CAT:ClusterRangeCheck: " << what << " last CAT Entry " << entry;
    }
}

// A cluster newly given to a host cluster that the write fills only in part
// holds, until the write lands, whatever its last user left there, while
// the CAT names it from the commit on: a power cut in between, the disks'
// caches lost, and the journal's replay would fill the rest of the host
// cluster from there, with another range's data. Its zeros reach the media
// before the commit. A failure leaves it to the write that follows.
void zeroFreshPartClusters(const std::vector<const CATEntry*>& fresh, IOTracker& iot)
{
    // ClusterRangeCheck passes at most two entries, the head and the tail of the request, so the
    // linear search below costs nothing.
    if (fresh.empty()) {
        return;
    }
    ZoneManager& zones = *ZoneManager::GetInstance();
    std::vector<UINT32> written;
    for (const CATEntry* entry : fresh) {
        DataWindow zeros(*zones.GetZeroedWindow(), 0, SystemDrivePackInfo.mClusterSize);
        // The location is read from the entry, so MapNext must have filled it in before the entry
        // is put on the list.
        const UINT32 zone = entry->GetZoneNumber();
        const StatusCode status =
            zones.WriteData(zone, ClusterManager::GetInstance()->LocateCluster(entry->GetClusterNumber()), zeros, iot,
                            ZoneManager::ZMIOUserData);
        if (status.failed()) {
            TRACE(CATMTraceErrorFlow) << "CAT:ClusterRangeCheck: zeroing cluster " << entry->GetClusterNumber()
                                      << " of zone " << zone << " failed: " << status << std::endl;
        } else if (std::find(written.begin(), written.end(), zone) == written.end()) {
            // Each zone is listed once, so head and tail clusters in the same zone share one
            // flush. A zone where no zeroing succeeded is not flushed at all.
            written.push_back(zone);
        }
    }
    for (const UINT32 zone : written) {
        const StatusCode flushed = zones.FlushZone(zone, iot);
        if (flushed.failed()) {
            TRACE(CATMTraceErrorFlow) << "CAT:ClusterRangeCheck: flushing zone " << zone << " failed: " << flushed
                                      << std::endl;
        }
    }
}

} // namespace

// Gives the clusters behind one request as runs, in LBA order, mapping the unmapped ones first.
// `runs` needs room for kMaxPopulateRuns. newClusters is the number of unmapped host clusters
// found, and stays set if their allocation fails; numberOfRuns is written only once every entry is
// mapped, so after an earlier failure it holds whatever the caller put there.
StatusCode CATManager::ClusterRangeCheck(UINT32 lun, UINT64& lba, UINT32 numSectors, ClusterRun* runs,
                                         UINT32& numberOfRuns, UINT32& newClusters)
{
    newClusters = 0;
    StatusCode injection;
    if (CATLookupTable::LbaOutOfRangeInjected(mErrorInjection, kClusterRangeCheckPoint, injection)) {
        return injection;
    }
    // Read once, so that all entries of the request get the same timestamp even if the tick moves
    // on meanwhile.
    const UINT8 now = catNeighbours().ScavengerTick();
    TRACE(CATMTraceVRBMFlow) << "CAT:ClusterRangeCheck: LBA " << hex64(lba) << " for " << numSectors << " sectors"
                             << std::endl;
    UINT64 end = 0;
    UINT64 bound = 0;
    if (!table().IsRangeAddressable(lun, lba, numSectors, end, bound)) {
        TRACE(CATMTraceErrorFlow) << "CAT:ClusterRangeCheck: LBA Out of range " << hex64(end) << " > " << hex64(bound)
                                  << std::endl;
        return StatusCode::CATM_LBAOutOfRange;
    }
    const UINT32 n = CATLookupTable::HostClustersOf(lba, numSectors);
    TRACE(CATMTraceVRBMFlow) << "CAT:ClusterRangeCheck: Number of clusters " << n << std::endl;
    EntryBuffer buffer;
    CATEntries entries;
    buffer.Attach(entries);
    IOTracker local(IOTracker::READ);
    // A small request is marked here and the mark is read again at the allocation, where it
    // selects the transactional pool as the preferred one.
    if (numSectors <= kSmallWriteSectors) {
        markSmall(local);
    }
    // From here on the lookup is held, and each way out has to go through Complete once: unchanged
    // on an allocation failure or when nothing needed an update, with the write tracker otherwise.
    const StatusCode found = table().GetCATEntry(entries, lun, lba, n, CATLookupTable::CLT_WRITE, local);
    if (found.failed()) {
        TRACE(CATMTraceErrorFlow) << "CAT:ClusterRangeCheck: CLT:GetCATEntry returned " << found << std::endl;
        return found;
    }
    const UINT64 firstCluster = lba >> SystemDrivePackInfo.mClusterSectorBits;
    // Counts first and allocates afterwards, so that all missing clusters come from one pool call
    // and a failure is known before any entry has been touched.
    for (UINT32 i = 0; i < n; ++i) {
        if (entries.Entry(i).IsUnmapped()) {
            ++newClusters;
            TRACE(CATMTraceVRBHFlow) << "CAT:ClusterRangeCheck: Cluster " << std::hex << "0x" << firstCluster + i
                                     << std::dec << " not yet allocated" << std::endl;
        }
    }
    // Created on demand: a request whose entries are all mapped and current never needs a write
    // tracker.
    std::unique_ptr<IOTracker> allocation;
    ClusterRun freeRuns[kMaxCheckFreeRuns];
    UINT32 numFreeRuns = 0;
    if (newClusters > 0) {
        TRACE(CATMTraceVRBMFlow) << "CAT:ClusterRangeCheck: Requesting " << newClusters << " clusters be allocated"
                                 << std::endl;
        allocation = std::make_unique<IOTracker>(IOTracker::WRITE);
        // The array's room, not any count: a scattered pool must fail the
        // allocation rather than overrun it.
        const StatusCode allocated =
            allocateClusters(newClusters, kMaxCheckFreeRuns, numFreeRuns, freeRuns, *allocation, isSmall(local));
        if (allocated.failed()) {
            TRACE(CATMTraceErrorFlow) << "CAT:ClusterRangeCheck: AllocateClusters failed: " << allocated << std::endl;
            (void)table().Complete(entries, local, false); // nothing changed: nothing to write
            (void)allocation->commit();                    // it holds nothing staged
            return allocated;
        }
        IXO_ASSERT_CMP("numberOfFreeRuns", numFreeRuns, <=, "kMaxCheckFreeRuns", kMaxCheckFreeRuns);
    }
    // With nothing to allocate, freeRuns is uninitialised and numFreeRuns is 0. That does no harm,
    // as the cursor is then never asked: MapNext runs once for each unmapped entry, the same
    // entries that newClusters counted.
    RunCursor source(freeRuns, numFreeRuns, "sourceRun", "freeRunArray[sourceRun].numberOfClusters");
    ClusterRunList out(runs, kMaxPopulateRuns, "numberOfRuns");
    // Finds out whether the request starts or ends inside a host cluster. With clusters of 128
    // sectors, LBA 100 for 200 sectors gives 100 & 127 = 100 at the head and 300 & 127 = 44 at the
    // tail, so both are partial; LBA 128 for 256 sectors gives 0 twice.
    const UINT64 clusterMask = (UINT64{1} << SystemDrivePackInfo.mClusterSectorBits) - 1;
    const bool headInPart = (lba & clusterMask) != 0;
    const bool tailInPart = ((lba + numSectors) & clusterMask) != 0;
    std::vector<const CATEntry*> freshInPart;
    bool changed = false;
    for (UINT32 i = 0; i < n; ++i) {
        CATEntry& entry = entries.Entry(i);
        if (entry.IsUnmapped()) {
            source.MapNext(entry);
            stampAllocated(entry, now);
            changed = true;
            traceCheckedEntry("Allocated", i, n, entry);
            // Inner clusters are overwritten in full and need no zeros. A request within a single
            // cluster meets both conditions at once but is added once. The stored pointers lead
            // into the entry buffer, which lives until the function returns.
            if ((i == 0 && headInPart) || (i + 1 == n && tailInPart)) {
                freshInPart.push_back(&entry);
            }
        } else if (entry.GetTimestamp() != now || entry.GetHashKey() == CATEntry::MovedByDcm) {
            stampAllocated(entry, now);
            changed = true;
            traceCheckedEntry("Updated", i, n, entry);
        }
        (void)out.Append(entry.GetZoneNumber(), entry.GetClusterNumber());
    }
    numberOfRuns = out.Count();
    if (!changed) {
        return table().Complete(entries, local, false);
    }
    // Mapped entries that were merely restamped get here without an allocation, but their update
    // still needs a write tracker.
    if (allocation == nullptr) {
        allocation = std::make_unique<IOTracker>(IOTracker::WRITE);
    }
    // Has to stay ahead of Complete and commit: once the CAT names a fresh cluster, its old
    // contents count as host data.
    zeroFreshPartClusters(freshInPart, *allocation);
    const StatusCode completed = table().Complete(entries, *allocation, true);
    TRACE(CATMTraceVRBMFlow) << "CAT:ClusterRangeCheck: CAT entries updated on disk " << completed << std::endl;
    // Committed even if Complete failed, so that the tracker is always finished; the earlier error
    // is the one reported.
    const StatusCode committed = allocation->commit();
    return completed.failed() ? completed : committed;
}

// Lets the cluster manager print the population behind a reallocation through show(). It refers to
// the entries and the element without owning them, so it must not be used after the
// ClusterRangePopulate call that made it. By then CollectOld has run, so mapped entries show up
// cleared and marked Reused.
class CATManager::CATMPopulateAllocDebugContext : public ClusterManager::CMAllocDebugContext {
public:
    CATMPopulateAllocDebugContext(CATEntries* entries, UINT32 count, PostWriteElem& pwe)
        : mEntries(entries), mCount(count), mPwe(pwe)
    {
    }

    void show() override
    {
        const char* task = taskNameOfCaller();
        TRACE(CATMTraceErrorFlow) << "[" << task << "] show: " << std::endl;
        TRACE(CATMTraceErrorFlow) << "[" << task << "] PWE: " << mPwe << std::endl;
        for (UINT32 i = 0; i < mCount; ++i) {
            TRACE(CATMTraceErrorFlow) << "[" << task << "] catEntries[" << i << "]:" << mEntries[i] << std::endl;
        }
    }

private:
    CATEntries* mEntries;
    UINT32 mCount;
    PostWriteElem& mPwe;
};

namespace {

// One population: the element's lookups, their entries and the clusters.
class Population {
public:
    // One small request marks the whole transaction: an element with a large and a small write
    // asks the transactional pool first for all of its clusters, and ForceNew leaves the pools
    // free to return the old ones.
    Population(PostWriteElem& pwe, UINT8 now) : mPwe(pwe), mNow(now), mTransaction(IOTracker::WRITE)
    {
        // The arrays of this class have MAX_SETS places, which is why the request count is capped
        // here and the loops run to mRequests.
        mRequests = std::min(pwe.numEntries, PostWriteElem::MAX_SETS);
        for (UINT32 i = 0; i < mRequests; ++i) {
            mBuffer.Attach(mEntries[i]);
            if (pwe.entries[i].length <= CATManager::kSmallWriteSectors) {
                markSmall(mTransaction);
            }
        }
    }

    // Every request looked up, in order; the first failing lookup ends it
    // (all made so far completed unchanged). Requests whose host clusters
    // follow on from the one before in the same LUN lie side by side in
    // the buffer too, and are looked up together by the first of them: a
    // run of small writes locks, writes back and releases its CAT sectors
    // once, not once a request.
    StatusCode LookUp(UINT32& numClusters)
    {
        // A leader equal to mRequests means that no group is open yet. With 128-sector clusters,
        // requests at LBA 0 for 256, 256 for 128 and 1024 for 128 cover clusters 0-1, 2 and 8. The
        // second starts where the first ended (2) and joins it; the third does not (8 against 3),
        // so the first two are looked up as 3 clusters and a new group begins.
        UINT32 leader = mRequests;
        UINT64 next = 0;
        for (UINT32 i = 0; i < mRequests; ++i) {
            PostWriteElem::Entry& request = mPwe.entries[i];
            // The request's place in the shared buffer, counted in entries. It is set for every
            // request, not just for leaders, because ForEachEntry later reads a member's entries
            // through the member's own descriptor.
            mEntries[i].catEntryBase = numClusters;
            UINT64 end = 0;
            UINT64 bound = 0;
            if (!table().IsRangeAddressable(request.lun, request.lba, request.length, end, bound)) {
                TRACE(CATMTraceErrorFlow) << "LBA Out of range " << hex64(end) << " > " << hex64(bound) << std::endl;
                request.status = StatusCode::CATM_LBAOutOfRange;
                // A refused request keeps mLookedUp false and adds no clusters, so later steps
                // pass over it while the others go on. It does not close the open group either,
                // since `next` is unchanged.
                continue;
            }
            mClusters[i] = CATLookupTable::HostClustersOf(request.lba, request.length);
            // The buffer is shared by all requests, so the running total is what must fit, and it
            // is checked before any lookup could fill entries beyond the end.
            IXO_ASSERT_CMP("numClusters", numClusters + mClusters[i], <=, "kMaxEntries", WriteCATEntries::kMaxEntries);
            const UINT64 first = request.lba >> SystemDrivePackInfo.mClusterSectorBits;
            // The match must be exact. Two requests within the same host cluster do not join: the
            // second starts at a cluster below `next`.
            if (leader == mRequests || request.lun != mPwe.entries[leader].lun || first != next) {
                if (const StatusCode status = LookUpGroup(leader, i); status.failed()) {
                    return status;
                }
                leader = i;
            }
            mLookedUp[i] = true;
            numClusters += mClusters[i];
            next = first + mClusters[i];
        }
        // The last group has no following request to close it. If every request was refused there
        // is no group, and this returns Success with numClusters still 0.
        return LookUpGroup(leader, mRequests);
    }

    // The mapped clusters of the looked-up requests, in order, into `old`;
    // their entries cleared as reused.
    void CollectOld(ClusterRunList& old, UINT32 numClusters)
    {
        ForEachEntry([&](CATEntry& entry, UINT32 request, UINT32 index) {
            if (entry.IsUnmapped()) {
                return;
            }
            const UINT8 hash = entry.GetHashKey();
            if (hash == CATEntry::Allocated || hash == CATEntry::MovedByDcm) {
                (void)old.Append(entry.GetZoneNumber(), entry.GetClusterNumber());
            } else {
                // Must come before the entry is cleared, as the report prints its location and
                // key. The cluster stays out of `old`, so it is not offered to the pools, yet the
                // host cluster still gets a new one.
                ReportBadHash(entry, request, index, numClusters);
            }
            // Changes the copy in the buffer. The CAT keeps the old mapping unless
            // CompleteAll(true) writes the entries back, so a failed reallocation can simply drop
            // them.
            entry.ClearLocation();
            entry.SetHashKey(CATEntry::Reused);
        });
    }

    // Whether the pools must not hand the old clusters back.
    bool ForceNew(const ClusterRunList& old, UINT32 numClusters) const
    {
        const auto policy = Defragmenter::GetInstance()->mCurrentPolicy;
        if (policy == Defragmenter::PolicyForcedCompaction || policy == Defragmenter::PolicyBestEffortCompaction ||
            isSmall(mTransaction)) {
            return false;
        }
        // Getting the old clusters back is considered only if each request can have one unbroken
        // run and no cluster is missing. Two requests of 4 clusters whose old ones form 3 runs
        // fail the first test; if one of the 8 was unmapped or had a bad hash, old.Clusters() is 7
        // and the second fails.
        if (!CATManager::GetInstance()->mayOverwriteOutsidePT || mPwe.numEntries != old.Count() ||
            old.Clusters() != numClusters) {
            return true;
        }
        const UINT32 q = kAlignmentSectors / static_cast<UINT32>(SystemDrivePackInfo.mClusterSectors);
        for (UINT32 i = 0; i < old.Count(); ++i) {
            if (old.Runs()[i].startCluster.cluster % q != mPwe.entries[i].lba % q) {
                return true;
            }
        }
        return false;
    }

    // Walks the entries in the same order as CollectOld, so host clusters that follow each other
    // get consecutive clusters of a run. The runs must hold as many clusters as LookUp counted, or
    // the cursor asserts.
    void MapNew(const ClusterRun* runs, UINT32 numberOfRuns)
    {
        RunCursor cursor(runs, numberOfRuns, "runIndex", "runArray[runIndex].numberOfClusters");
        ForEachEntry([&](CATEntry& entry, UINT32, UINT32) {
            cursor.MapNext(entry);
            stampAllocated(entry, mNow);
        });
    }

    // Every lookup completed, written back with `update`; the transaction
    // committed. The last completion's status, or the commit's failure.
    StatusCode CompleteAll(bool update)
    {
        StatusCode last = StatusCode::Success;
        for (UINT32 i = 0; i < mRequests; ++i) {
            // A group's lookup is held by its leader's descriptor alone; the other members have
            // nothing of their own to complete.
            if (mHolds[i]) {
                last = table().Complete(mEntries[i], mTransaction, update);
            }
        }
        const StatusCode committed = mTransaction.commit();
        return last.failed() ? last : committed;
    }

    // The lookups made so far completed unchanged; `status` returned.
    StatusCode Abandon(StatusCode status)
    {
        (void)CompleteAll(false); // nothing was changed, so nothing can fail to be written
        return status;
    }

    IOTracker& Transaction() { return mTransaction; }
    bool Small() const { return isSmall(mTransaction); }
    CATEntries* Entries() { return mEntries; }
    UINT32 Requests() const { return mRequests; }

private:
    // One lookup, by `leader`'s descriptor, for the requests from it up to
    // `end` (not included) that were taken into its group; their status is
    // its result. No group yet: nothing to do.
    StatusCode LookUpGroup(UINT32 leader, UINT32 end)
    {
        if (leader == mRequests) {
            return StatusCode::Success;
        }
        UINT32 clusters = 0;
        for (UINT32 i = leader; i < end; ++i) {
            // The range may contain requests that were refused as out of range; they have no
            // entries and must not lengthen the lookup.
            clusters += mLookedUp[i] ? mClusters[i] : 0;
        }
        const PostWriteElem::Entry& request = mPwe.entries[leader];
        const StatusCode status = table().GetCATEntry(mEntries[leader], request.lun, request.lba, clusters,
                                                      CATLookupTable::CLT_WRITE, mTransaction);
        for (UINT32 i = leader; i < end; ++i) {
            if (mLookedUp[i]) {
                // Set on success as well as on failure, so each member carries the result of the
                // group. Requests after a failing group are not reached and keep the status they
                // came with.
                mPwe.entries[i].status = status;
            }
        }
        if (status.failed()) {
            TRACE(CATMTraceErrorFlow) << "[" << taskNameOfCaller()
                                      << "] ClusterRangePopulate::GetCATEntry failed req=" << leader
                                      << " status=" << status << " lun=" << request.lun << " lba=" << hex64(request.lba)
                                      << " tagNumClusters=" << clusters << std::endl;
            // This group is not marked as held yet, so the abandoning completes the earlier groups
            // and leaves this one out.
            return Abandon(status);
        }
        mHolds[leader] = true;
        return StatusCode::Success;
    }

    template <typename Visit>
    void ForEachEntry(Visit&& visit)
    {
        // Visits requests in element order and their host clusters in LBA order, skipping refused
        // requests. The third argument is the entry's position in the shared buffer, not within
        // its request.
        for (UINT32 request = 0; request < mRequests; ++request) {
            if (!mLookedUp[request]) {
                continue;
            }
            for (UINT32 i = 0; i < mClusters[request]; ++i) {
                visit(mEntries[request].Entry(i), request, mEntries[request].catEntryBase + i);
            }
        }
    }

    // A mapped entry that no write of ours left: its cluster is not freed.
    void ReportBadHash(const CATEntry& entry, UINT32 request, UINT32 index, UINT32 numClusters)
    {
        const UINT32 hash = entry.GetHashKey();
        TRACE(CATMTraceErrorFlow) << "Skip freeing cluster : detected bad hash " << entry
                                  << " catEntriesUsed = " << index << std::endl;
        TRACE(CATMTraceErrorFlow) << "set=" << request << " i=" << index - mEntries[request].catEntryBase
                                  << " of numClusters=" << numClusters << " catEntriesUsed=" << index
                                  << " checkHash=" << hash << std::endl;
        TRACE(CATMTraceErrorFlow) << "pWriteCatEntries=0x" << std::hex
                                  << reinterpret_cast<uintptr_t>(mBuffer.buffer.get()) << " pCatEntries=0x"
                                  << reinterpret_cast<uintptr_t>(&mEntries[request]) << std::dec << std::endl;
        if (InLabMode() != 0) {
            for (UINT32 i = 0; i < mRequests; ++i) {
                TRACE(CATMTraceErrorFlow) << "pCatEntries[" << i << "]:" << mEntries[i] << std::endl;
            }
        }
        // Raised in every mode, whereas the full dump and the assertion below belong to lab mode.
        // The assertion comes last so that the traces are out before it fires.
        ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::CLT_ENTRY_BAD_HASH);
        if (InLabMode() != 0) {
            IXO_ASSERT("(checkHash == HASH_KEY_USED_BY_CATM) || (checkHash == HASH_KEY_MOVED_BY_DCM)", false);
        }
    }

    PostWriteElem& mPwe;
    UINT8 mNow;
    IOTracker mTransaction;
    UINT32 mRequests = 0;
    EntryBuffer mBuffer;
    CATEntries mEntries[PostWriteElem::MAX_SETS];
    UINT32 mClusters[PostWriteElem::MAX_SETS] = {};
    // The request's entries are in the buffer; its descriptor holds the
    // lookup that brought them (its group's).
    bool mLookedUp[PostWriteElem::MAX_SETS] = {};
    bool mHolds[PostWriteElem::MAX_SETS] = {};
};

void traceRuns(std::ostream& os, const ClusterRun* runs, UINT32 numberOfRuns)
{
    os << numberOfRuns << " runs (first: ";
    if (numberOfRuns > 0) {
        os << runs[0];
    }
    os << ")";
}

} // namespace

// Replaces the clusters behind a whole element. `runs` needs kMaxPopulateRuns places and serves
// twice: it first collects the old clusters, then receives the new ones. On success numClusters is
// the number of clusters mapped, or 0 if the old clusters came back and the CAT was left as it
// was.
StatusCode CATManager::ClusterRangePopulate(PostWriteElem& pwe, UINT32& numClusters, ClusterRun* runs,
                                            UINT32& numberOfRuns, ClusterRun* extraRuns)
{
    StatusCode injection;
    if (CATLookupTable::LbaOutOfRangeInjected(mErrorInjection, kClusterRangeAllocatePoint, injection)) {
        return injection;
    }
    Population population(pwe, catNeighbours().ScavengerTick());
    numClusters = 0;
    const StatusCode lookedUp = population.LookUp(numClusters);
    if (lookedUp.failed()) {
        return lookedUp;
    }
    // Reached when every request was refused as out of range, or the element has none. The refused
    // requests already carry their own status.
    if (numClusters == 0) {
        TRACE(CATMTraceErrorFlow) << "ClusterRangePopulate::SetCATEntry failed ("
                                  << StatusCode(StatusCode::LastStatusCode) << ")" << std::endl;
        return population.Abandon(StatusCode::LastStatusCode);
    }
    ClusterRunList old(runs, kMaxPopulateRuns, "numberOfRuns");
    population.CollectOld(old, numClusters);
    numberOfRuns = old.Count();
    if (CATMTraceVRBHFlow.IsOn()) {
        const PostWriteElem::Entry& first = pwe.entries[0];
        TRACE(CATMTraceVRBHFlow) << "About to reallocate ";
        traceRuns(CATMTraceVRBHFlow, runs, numberOfRuns);
        CATMTraceVRBHFlow << "; numClusters (needed) " << numClusters << "; first range lun " << first.lun << " hlba "
                          << hex64(first.lba) << " length " << hex64(first.length) << ")" << std::endl;
    }
    // The pools write their answer into `runs`, so the old clusters are moved to an array of their
    // own first. With no mapped cluster this is an array of length 0, which is valid and copies
    // nothing.
    const std::unique_ptr<ClusterRun[]> oldRuns(new ClusterRun[numberOfRuns]);
    std::copy(runs, runs + numberOfRuns, oldRuns.get());
    CATMPopulateAllocDebugContext debug(population.Entries(), population.Requests(), pwe);
    // The values are matched to the fields by position, so the order must follow the struct.
    // ForceNew has to be asked here, before the reallocation overwrites the `runs` array that
    // `old` was built on.
    const Reallocation request{numClusters,
                               oldRuns.get(),
                               numberOfRuns,
                               runs,
                               kMaxPopulateRuns,
                               population.Small(),
                               population.ForceNew(old, numClusters),
                               &debug,
                               extraRuns};
    bool gotSame = false;
    // numberOfRuns is now an output; the count of old runs was copied into the request beforehand.
    const StatusCode status = reallocateClusters(request, numberOfRuns, population.Transaction(), gotSame);
    // The CAT already names these clusters, so the cleared entries in the buffer are dropped and
    // nothing is written. Without the permission to skip, the same clusters go through MapNew
    // below and get a fresh timestamp.
    if (status.ok() && gotSame && maySkipTimestampUpdatesOnOverwrite) {
        TRACE(CATMTraceVRBHFlow) << "ClusterRangePopulate: got same clusters back; runArray[0]: " << runs[0]
                                 << std::endl;
        numClusters = 0;
        return population.CompleteAll(false);
    }
    if (status.ok()) {
        if (CATMTraceVRBHFlow.IsOn()) {
            TRACE(CATMTraceVRBHFlow) << "ReallocateClusters succeded and gave us ";
            traceRuns(CATMTraceVRBHFlow, runs, numberOfRuns);
            CATMTraceVRBHFlow << "; numClusters (needed) " << numClusters << ")" << std::endl;
        }
        population.MapNew(runs, numberOfRuns);
        const StatusCode completed = population.CompleteAll(true);
        if (completed.failed()) {
            TRACE(CATMTraceErrorFlow) << "ClusterRangePopulate::SetCATEntry failed (" << completed << ")" << std::endl;
        }
        return completed;
    }
    // Too many runs is returned like other failures, but without an error line.
    if (status.value != StatusCode::CM_TooManyRuns) {
        // A full pack (CM_ZeroClusters) included: the write fails, the
        // entries stay as they were.
        TRACE(CATMTraceErrorFlow) << "ClusterRangePopulate::AllocateCluster failed (" << status << ")" << std::endl;
    }
    return population.Abandon(status);
}

// Overwrites all fields of the entry that covers `lba`, mapped or not, and leaves the replaced
// cluster's allocation alone. Zone and cluster are taken as given, so the caller has to check them
// first, as the console command does with writeCltRefusal.
StatusCode CATManager::WriteCLT(UINT32 lun, UINT64 lba, UINT32 zone, UINT32 cluster, UINT8 timestamp, UINT16 hashKey)
{
    EntryBuffer buffer;
    CATEntries entries;
    buffer.Attach(entries);
    IOTracker iot(IOTracker::WRITE);
    UINT32 count = 0;
    // One sector is enough to select the entry, so any LBA within a host cluster leads to the same
    // one.
    const StatusCode found = mLookupTable.ClusterRangeGet(lun, lba, 1, entries, count, CATLookupTable::CLT_WRITE, iot);
    if (found.failed()) {
        return found;
    }
    CATEntry& entry = entries.Entry(0);
    entry.SetZoneNumber(zone);
    entry.SetClusterNumber(cluster);
    entry.SetTimestamp(timestamp);
    if (InLabMode() != 0) {
        IXO_ASSERT_CMP("hashKey", hashKey, <=, "7", kMaxHashKey);
    }
    entry.SetHashKey(static_cast<UINT8>(hashKey));
    const StatusCode completed = mLookupTable.Complete(entries, iot, true);
    const StatusCode committed = iot.commit();
    return completed.failed() ? completed : committed;
}

namespace {

// Why "writeclt" refuses its arguments; Success when it does not. Zone
// and cluster both 0 unmap the entry.
StatusCode writeCltRefusal(UINT32 lun, UINT32 zone, UINT32 cluster, UINT32 hashKey)
{
    if (lun >= CATLookupTable::MAX_LUNS) {
        return StatusCode::CATM_LBAOutOfRange;
    }
    if (hashKey > kMaxHashKey) {
        return StatusCode::CLT_BadHash;
    }
    // Comes after the LUN and hash checks, so unmapping still needs valid values for both, but
    // before the zone checks, which are meant for real locations. Zone 0 with a nonzero cluster
    // does go on to them.
    if (zone == 0 && cluster == 0) {
        return StatusCode::Success;
    }
    ZoneManager& zones = *ZoneManager::GetInstance();
    IOTracker iot(IOTracker::READ);
    const unsigned long zoneNumber = zone;
    // The limit is tested first, so the zone manager is not asked about a number beyond it.
    // Metadata zones are refused because an entry pointing there would let host writes land on
    // metadata.
    if (zone >= CATEntry::kZoneLimit || zones.CheckZoneValid(zoneNumber, iot).failed() || zones.IsMetadata(zone, iot)) {
        return StatusCode::InvalidZoneNumber;
    }
    // Cluster numbers count from 0 within their zone. With a zone of 2^30 bytes and clusters of
    // 2^16, this gives 16384, so 16383 is the last one accepted.
    const UINT32 clustersPerZone = SystemDrivePackInfo.mZoneSize >> SystemDrivePackInfo.mClusterSizeBits;
    return cluster < clustersPerZone ? StatusCode::Success : StatusCode::CM_InvalidCluster;
}

// Text that does not start with a number gives 0. Base 0 goes by the prefix, so 0x10 is 16 and 010
// is 8.
UINT32 number(const char* text, int base) { return static_cast<UINT32>(std::strtoul(text, nullptr, base)); }

int writeCltCommand(int argc, char** argv, std::ostream& out)
{
    // The command name counts as argv[0], which makes seven with the six arguments.
    if (argc != 7) {
        out << "writeclt called with invalid parameters ..." << std::endl
            << "valid syntax: ixo writeclt <LUN> <LBA> <ZoneNumber> <ZoneOffset> <Hash> <Timestamp>" << std::endl;
        return -1;
    }
    // The LUN is read as decimal only, while the other arguments also take hexadecimal and octal.
    const UINT32 lun = number(argv[1], 10);
    const UINT64 lba = std::strtoull(argv[2], nullptr, 0);
    const UINT32 zone = number(argv[3], 0);
    const UINT32 cluster = number(argv[4], 0);
    const UINT32 hashKey = static_cast<UINT16>(number(argv[5], 0));
    const auto timestamp = static_cast<UINT8>(number(argv[6], 0));
    StatusCode status = writeCltRefusal(lun, zone, cluster, hashKey);
    if (status.ok()) {
        status = CATManager::GetInstance()->WriteCLT(lun, lba, zone, cluster, timestamp, static_cast<UINT16>(hashKey));
    }
    out << "writeclt: " << status << std::endl << "writeclt complete" << std::endl;
    // Says no more than that the argument count was right; a refusal or a failed write shows in
    // the printed status.
    return 0;
}

ConsoleCommand writeCltConsoleCommand("writeclt", "Command to write the CLT entry of a host LBA cluster",
                                      writeCltCommand, "", false);

} // namespace
