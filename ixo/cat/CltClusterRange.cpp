// Host ranges over the CAT lookup table: the checked lookup of a range's
// host clusters, and the reclaim that clears a range's old mappings and
// gives their clusters back, with the table's diagnostic contexts.
#include <memory>
#include <ostream>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/cat/ClusterRunList.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/AccumulatorHistogram.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/RangeInterlockRange.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kClusterRangeGetPoint = 1;
constexpr unsigned kDiagnosticSafety = 55;
// The scavenger's reclaim delay in minutes, and the minutes of one tick.
// TODO(reclaim): the scavenger ticker's reclaim delay setting.
constexpr UINT32 kReclaimDelayMinutes = 60;
constexpr UINT32 kMinutesPerTick = 15;
constexpr UINT32 kTicks = 256;

void CLTDiags(std::ostream& os) { os << "These are the diags for the CLT" << std::endl; }

HexPrint hex64(UINT64 value) { return HexPrint{value, 4}; }

// True too without a host data cache, which a unit without hosts lacks.
bool writeWorkerInterlockHeld(UINT32 lun, UINT64 lba, UINT32 numSectors)
{
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    RangeInterlockRange range{lun, lba, numSectors};
    return cache == nullptr || cache->IsWriteWorkerInterlockHeld(range);
}

const char* taskNameOfCaller() { return vx::taskName(vx::taskIdSelf()); }

void addTiming(CATLookupTable::TimingAccumulator& timing, UINT64 startOnProc)
{
    const UINT64 now = getOnProcTime(0);
    const UINT64 perUs = timebase_us();
    // A clock that has not moved forward, or a time base of 0, counts as 0 us; this avoids an
    // unsigned wrap and a division by zero.
    const UINT32 us = now <= startOnProc || perUs == 0 ? 0 : accumulator::saturate32((now - startOnProc) / perUs);
    accumulator::record(timing.samples, timing.total, timing.smallest, timing.largest,
                        timing.histogram[accumulator::powerOfTwoBucket(us)], us);
    accumulator::put(timing.totalSquares, accumulator::get(timing.totalSquares) + us);
}

// The first window line of the two lookup contexts: the range locks and the offset.
void displayLocks(std::ostream& os, CATEntries& entries)
{
    os << ", pCto = " << hex(entries.pCacheTrackerObject);
    if (entries.pCacheTrackerObject != nullptr && entries.pCacheTrackerObject->IsTrim()) {
        os << " with UNMAP/WRITESAME";
    }
    // The second tracker is printed only for a lookup that spans two CAT zones.
    if (entries.catEntriesCrossZones) {
        os << " pCto2 = " << hex(entries.pCacheTrackerObject2);
    }
    os << " catEntryOffset = " << entries.catEntryOffset << '\n' << '\n' << entries.catEntryWindow;
}

} // namespace

DiagnosticHandler CATLookupTable::CLTDiagnosticsHandler(CLTDiags, "CLT", kDiagnosticSafety);

// Handed to DeallocateClusterRuns so that the cluster manager can print which reclaim it was
// working for. It refers to the caller's entries rather than copying them, so show() prints them
// as they stand at that moment, after the walk has cleared them, and the entries must outlive it.
class CATLookupTable::ReclaimAllocDebugContext : public ClusterManager::CMAllocDebugContext {
public:
    ReclaimAllocDebugContext(UINT32 lun, UINT64 hlba, UINT32 numSectors, CATEntries& entries)
        : mLun(lun), mHlba(hlba), mNumSectors(numSectors), mEntries(entries)
    {
    }

    void show() override
    {
        TRACE(CLTTraceErrorFlow) << "[" << taskNameOfCaller() << "] show: LUN " << mLun << " HLBA " << mHlba
                                 << " numSectors " << mNumSectors << "; catEntries:" << std::endl
                                 << mEntries << std::endl;
    }

private:
    UINT32 mLun;
    UINT64 mHlba;
    UINT32 mNumSectors;
    CATEntries& mEntries;
};

// Registers itself with the CLT handler as soon as it is built, so a context must be set up before
// the work it is to describe. DisplayContext reads the entries late and shows how far the lookup
// had come.
CATLookupTable::CLTContext::CLTContext(UINT32 lun, UINT64 hlba, UINT32 numCATEntries, CATEntries& entries,
                                       UINT64 transactionId)
    : mLun(lun), mHlba(hlba), mNumCATEntries(numCATEntries), mEntries(entries), mTransactionId(transactionId)
{
    CLTDiagnosticsHandler.RegisterContext(this);
}

void CATLookupTable::CLTContext::DisplayContext(std::ostream& os)
{
    os << "CLT context" << '\n'
       << "LUN = " << mLun << ", LBA = " << hex64(mHlba) << ", numCATEntries = " << mNumCATEntries
       << ", IOT = " << hex64(mTransactionId);
    displayLocks(os, mEntries);
}

// Unlike CLTContext it is given no LUN or LBA, and it reads the entry count from the entries when
// displayed, so a count filled in after construction still shows.
CATLookupTable::CLTContext2::CLTContext2(CATEntries& entries, UINT64 transactionId)
    : mEntries(entries), mTransactionId(transactionId)
{
    CLTDiagnosticsHandler.RegisterContext(this);
}

void CATLookupTable::CLTContext2::DisplayContext(std::ostream& os)
{
    os << "CLT context" << '\n' << "numCATEntries = " << mEntries.numCATEntries << ", IOT = " << hex64(mTransactionId);
    displayLocks(os, mEntries);
}

CATLookupTable::CLTReclaimRangeContext::CLTReclaimRangeContext(UINT32 lun, UINT64 lba, UINT32 numSectors, UINT8 tick)
    : mLun(lun), mLba(lba), mNumSectors(numSectors), mTick(tick)
{
    CLTDiagnosticsHandler.RegisterContext(this);
}

void CATLookupTable::CLTReclaimRangeContext::DisplayContext(std::ostream& os)
{
    os << "CATLookupTable::ReclaimRange() context" << '\n'
       << "LUN = " << mLun << ", LBA = " << hex64(mLba) << ", num sectors = " << mNumSectors
       << ", tick8 = " << static_cast<UINT32>(mTick) << '\n'
       << '\n';
}

// The status is written whether or not the injection fires, so a caller may use it only when the
// result is true.
bool CATLookupTable::LbaOutOfRangeInjected(ErrorInjection& injection, UINT32 point, StatusCode& status)
{
    bool fired = false;
    status = injection.apiErrorInject(point, StatusCode::CATM_LBAOutOfRange, fired);
    if (fired) {
        injection.traceAPIInjection(ErrorInjection::kApiErrorPrefix, point, status);
    }
    return fired;
}

// Checks the range before it counts clusters or touches the table, so GetCATEntry sees only
// addressable ranges. When the injection fires or the range is refused, numEntries and the entries
// stay untouched; a caller must test the status before using either.
StatusCode CATLookupTable::ClusterRangeGet(UINT32 lun, UINT64& lba, UINT32 numSectors, CATEntries& entries,
                                           UINT32& numEntries, UINT32 ioType, IOTracker& iot)
{
    StatusCode injection;
    if (LbaOutOfRangeInjected(mErrorInjection, kClusterRangeGetPoint, injection)) {
        return injection;
    }
    UINT64 end = 0;
    UINT64 bound = 0;
    // The range check also fills end and bound, which serve only the trace line below.
    if (!IsRangeAddressable(lun, lba, numSectors, end, bound)) {
        if (CLTTraceErrorFlow.IsOn()) {
            cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
                << "LBA Out of range LUN " << lun << " : " << hex64(end) << " > " << hex64(bound) << std::endl;
        }
        return StatusCode::CATM_LBAOutOfRange;
    }
    numEntries = HostClustersOf(lba, numSectors);
    return GetCATEntry(entries, lun, lba, numEntries, ioType, iot);
}

UINT32 CATLookupTable::ReclaimSlack()
{
    // The delay is rounded up to whole ticks and one is added: (60 + 15 - 1) / 15 + 1 = 5. The
    // extra tick is needed because a stamp taken late in a tick looks one tick old almost at once;
    // a difference of 5 proves that at least 60 minutes have gone by, while 4 would prove only 45.
    static const UINT32 slack = (kReclaimDelayMinutes + kMinutesPerTick - 1) / kMinutesPerTick + 1;
    return slack;
}

namespace {

// The entries a reclaim clears, their clusters gathered into runs.
class ReclaimWalk {
public:
    ReclaimWalk(UINT8 now, UINT8 tick, bool checkAge, CATLookupTable::ReclaimMethod method)
        : mNow(now), mMethod(method), mRuns(mRunArray, kMaxRuns, "runs")
    {
        // Without the age check mMinAge stays 0 and mAllYoung false, so no mapped entry counts as
        // young.
        if (!checkAge) {
            return;
        }
        // A caller's tick up to the slack ahead of ours would wrap minAge
        // round to a small age, and fresh entries would go: keep them all.
        const UINT32 ahead = static_cast<UINT8>(now - tick);
        // With a slack of 5, now 10 and tick 8 give ahead 2 and a minimum age of 7. A tick of 12
        // gives ahead 254, which is at least 251, so every mapped entry is kept.
        mAllYoung = ahead >= kTicks - CATLookupTable::ReclaimSlack();
        mMinAge = mAllYoung ? 0 : ahead + CATLookupTable::ReclaimSlack();
    }

    // Sorts an entry into one of three outcomes: empty, too young, or reclaimed. The two counters
    // are added to and never reset here, so the caller decides where they start; reclaimed
    // clusters are counted by the run list instead.
    void Visit(CATEntry& entry, UINT32& emptyCount, UINT32& youngCount, bool last)
    {
        if (entry.IsUnmapped()) {
            ++emptyCount;
            return;
        }
        // The subtraction is modulo 256, so it holds across the tick's wrap: now 3 and a stamp of
        // 250 give an age of 9.
        const UINT32 age = static_cast<UINT8>(mNow - entry.GetTimestamp());
        if (mAllYoung || age < mMinAge) {
            ++youngCount;
            return;
        }
        // The location must go into the run list before ClearLocation below wipes it, or the
        // cluster could no longer be freed.
        if (mRuns.Append(entry.GetZoneNumber(), entry.GetClusterNumber())) {
            // The first run has no finished one before it, so there is nothing to trace yet.
            if (mRuns.Count() > 1) {
                TraceRun(mRuns.Closed(), age);
            }
        } else if (last) {
            TraceRun(mRuns.Last(), age);
        }
        entry.ClearLocation();
        // The hash key of a cleared entry records who gave it up: a host's own reclaim leaves
        // WriteSame0, any other method Freed.
        entry.SetHashKey(mMethod == CATLookupTable::ReclaimedByHost ? CATEntry::WriteSame0 : CATEntry::Freed);
    }

    const ClusterRunList& Runs() const { return mRuns; }

private:
    void TraceRun(const ClusterRun& run, UINT32 age) const
    {
        TRACE(CLTTraceReclaim) << "[" << taskNameOfCaller() << "] ClusterRangeReclaim(): run=" << run
                               << " ageOfCat=" << age << " minAge=" << mMinAge << std::endl;
    }

    // Every host cluster a reclaim may touch, an unaligned range's one more too.
    static constexpr UINT32 kMaxRuns = CATLookupTable::kMaxReclaimClusters + 1;

    UINT8 mNow;
    CATLookupTable::ReclaimMethod mMethod;
    bool mAllYoung = false;
    UINT32 mMinAge = 0;
    // mRuns is given this array's address as its storage. The array is declared first because
    // members are built in declaration order.
    ClusterRun mRunArray[kMaxRuns];
    ClusterRunList mRuns;
};

} // namespace

// Looks the range up, lets ReclaimWalk clear the entries in memory and gather their clusters, then
// frees the clusters, completes the entries and commits both through one tracker. A failed lookup
// returns before anything has changed; a failed free or completion trips an assertion; a failed
// commit is returned to the caller.
StatusCode CATLookupTable::ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT32& emptyCount,
                                               bool checkAge, UINT8 tick, UINT32& youngCount, ReclaimMethod method)
{
    // Taken first so that the timing covers the lookup as well; calls that fail in the lookup are
    // not recorded.
    const UINT64 startOnProc = getOnProcTime(0);
    CLTReclaimRangeContext context(lun, lba, numSectors, tick);
    IXO_ASSERT_CMP("numSectors >> mSectorsPerClusterBits", numSectors >> SystemDrivePackInfo.mClusterSectorBits, <=,
                   "578", kMaxReclaimClusters);
    // The caller's write-worker interlock keeps host writes of the range
    // out while its entries are cleared.
    IXO_ASSERT("IsWriteWorkerInterlockHeld", writeWorkerInterlockHeld(lun, lba, numSectors));
    // Declared before the entries, which keep a raw pointer to it, so it is destroyed after them
    // on every return path.
    std::unique_ptr<WriteCATEntries> buffer(new WriteCATEntries);
    CATEntries entries;
    entries.pWriteCATEntries = buffer.get();
    // The lookup has a tracker of its own, so the update tracker carries nothing but the changes
    // to be committed.
    IOTracker lookup(IOTracker::READ);
    UINT32 numEntries = 0;
    const StatusCode found = ClusterRangeGet(lun, lba, numSectors, entries, numEntries, CLT_READ, lookup);
    if (found.failed()) {
        return found;
    }
    IXO_ASSERT_CMP("numEntries", numEntries, <=, "1156", kMaxReclaimEntries);
    // The scavenger tick is read once, so all entries of the range are judged against the same
    // moment even if it advances during the walk.
    ReclaimWalk walk(catNeighbours().ScavengerTick(), tick, checkAge, method);
    IOTracker update(IOTracker::WRITE);
    for (UINT32 i = 0; i < numEntries; ++i) {
        walk.Visit(entries.Entry(i), emptyCount, youngCount, i + 1 == numEntries);
    }
    const ClusterRunList& runs = walk.Runs();
    const UINT32 total = runs.Clusters();
    if (total > 0) {
        TRACE(CLTTraceReclaim) << "[" << taskNameOfCaller() << "] ClusterRangeReclaim(): DONE reclaim=" << total
                               << " of " << numEntries << " lba=" << lba << " numSec=" << numSectors
                               << " in runs=" << runs.Count() << std::endl;
    }
    ReclaimAllocDebugContext debug(lun, lba, numSectors, entries);
    // The call is made even when no run was gathered, with a count of 0. It shares the update
    // tracker with Complete below, which is what ties the freed clusters to the cleared entries.
    const StatusCode freed =
        ClusterManager::GetInstance()->DeallocateClusterRuns(runs.Runs(), runs.Count(), update, &debug, false);
    // Traced ahead of the assertion below, so that the details are out before it stops the task.
    // The run shown is the last one gathered, or an empty one if there was none, and not
    // necessarily the one that failed.
    if (freed.failed() && CLTTraceErrorFlow.IsOn()) {
        const ClusterRun run = runs.Count() > 0 ? runs.Last() : ClusterRun{};
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "ClusterRangeReclaim:DeallocateClusterRuns error " << freed << " ( " << run.startCluster.zone << ", "
            << run.startCluster.cluster << ", " << run.numberOfClusters << ") LUN " << lun << " LBA " << hex64(lba)
            << " - " << hex64(lba + numSectors) << std::endl;
    }
    IXO_ASSERT_CMP("statusCode.value", freed.value, ==, "StatusCode::Success", StatusCode::Success);
    // Runs even when nothing was cleared; the last argument tells it whether entries changed.
    const StatusCode completed = Complete(entries, update, total > 0);
    IXO_ASSERT_CMP("statusCode.value", completed.value, ==, "StatusCode::Success", StatusCode::Success);
    // The cleared entries and the freed clusters stand or fall together.
    const StatusCode committed = total > 0 ? update.commit() : StatusCode(StatusCode::Success);
    // Recorded after the commit, so the time includes it, and whether or not the commit succeeded.
    addTiming(reclaimTimes, startOnProc);
    return committed;
}
