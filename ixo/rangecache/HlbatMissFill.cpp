// The host data cache's fill of a missing range: widened to whole
// clusters, tried in the page cache when short, else looked up in the CAT
// and read from the zones one run of contiguous clusters at a time, with
// zeros for host clusters that were never written. And ReadThroughCache,
// which copies host data through the cache into a caller's buffer.
//
// The CAT lookup is completed before the zone reads, so the CAT's locks
// are held only for the lookup. What keeps a cluster from being freed and
// given to another range before its read is the range's cached ranges,
// which the reading transaction holds throughout: whoever frees the
// clusters of a host range holds them too (the write workers, and an unmap
// through them). A reclaim that held only the write-worker interlock could
// free a cluster in between and let a write reuse it, so that this read
// returned another range's data.
// TODO(reclaim): the scavenger's reclaim takes the range's cached ranges
// after the interlock, as the CAT scanner does.
#include <algorithm>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/PerfSampling.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/rangecache/MissFillNeighbours.h"

namespace {

Trace HLBATraceVRBHRead("hlbatracker", "vrbh", "read", false);
Trace HLBATraceVRBMRead("hlbatracker", "vrbm", "read", false);
Trace HLBATraceVRBLRead("hlbatracker", "vrbl", "read", false);
Trace HLBATraceVRBMZeros("hlbatracker", "vrbm", "zeros", false);

using Run = MissFillNeighbours::ClusterRun;
using CacheRangeObject = CacheRangeTracker::CacheRangeObject;

// Filled ranges go on the LRU's ordinary list: a host read asked for them.
constexpr bool kFillPreferRetain = false;

UINT64 elapsedUs(UINT64 start) { return perfTicksToUs(perfElapsedTicks(start)); }

// Runs as a read-ahead counts them: unmapped clusters belong to the run
// before them, so only mapped runs after the first entry start one.
bool startsReadaheadRun(const Run& run) { return !run.IsUnmapped() && run.first != 0; }

UINT32 readaheadRunCount(const MissFillNeighbours::ClusterRuns& runs)
{
    return 1 + static_cast<UINT32>(std::count_if(runs.begin(), runs.end(), startsReadaheadRun));
}

// One fill, step by step; the destructor's bookkeeping runs on every return.
class MissFill {
public:
    MissFill(HostLbaTracker& tracker, unsigned long lun, CacheRangeObject& cro, IOTracker& io)
        : mTracker(tracker), mLun(static_cast<UINT32>(lun)), mCro(cro), mIo(io), mStart(getTimebase()),
          mClusterSectors(UINT64{1} << SystemDrivePackInfo.mClusterSectorBits)
    {
    }
    ~MissFill();
    MissFill(const MissFill&) = delete;
    MissFill& operator=(const MissFill&) = delete;

    StatusCode Fill();

private:
    bool Readahead() const { return mIo.isReadahead(); }
    UINT64 ClusterBytes() const { return mClusterSectors * kSectorSize; }
    // The store grown to `bytes`; false (for a read-ahead only) without memory.
    bool Reserve(UINT64 bytes);
    // True when the fill ends here, with `result`.
    bool TryPageCache(StatusCode& result);
    StatusCode LookUp();
    // Refuses a read-ahead over too many runs and keeps the prefill
    // stream's books of the thread's prefill element: split at its first
    // run, or its CAT part settled. Under the LUN's stream locks.
    StatusCode ApplyReadaheadRules();
    void SplitPrefill(HostUberStream& uber, _readahead_element& prefill, UINT64 firstRunLength);
    void SettleContiguousPrefill(HostUberStream& uber, _readahead_element& prefill);
    StatusCode ReadRuns();
    StatusCode ReadRun(const Run& run, DataWindow& window);
    void Zero(const Run& run, bool last, DataWindow& window);
    void Install();

    HostLbaTracker& mTracker;
    const UINT32 mLun;
    CacheRangeObject& mCro;
    IOTracker& mIo;
    const UINT64 mStart;
    const UINT64 mClusterSectors;
    UINT64 mBase = 0;
    UINT64 mEnd = 0;
    UINT32 mLength = 0;
    DataStore* mStore = nullptr;
    MissFillNeighbours::ClusterRuns mRuns;
    UINT64 mZoneReads = 0;
    bool mFragmented = false;
};

StatusCode MissFill::Fill()
{
    CacheRangeTracker::CROContext context("ReadRangeNotPresent(hostLba)", &mCro);
    const UINT64 b = mCro.GetRangeBase();
    const UINT64 end = mCro.GetRangeEnd();
    TRACE(HLBATraceVRBLRead) << "range [" << std::hex << b << " " << end << ") not present" << std::dec << std::endl;
    mBase = b & ~(mClusterSectors - 1);
    mEnd = (end + mClusterSectors - 1) & ~(mClusterSectors - 1);
    // Beyond one lookup's reach the CAT could not answer for the range; the
    // range checks of the cache keep every caller of this system far below.
    if ((mEnd - mBase) / mClusterSectors > MissFillNeighbours::kMaxClusters) {
        tracef(HLBATraceError, "%s:%u Request length too large: 0x%llx\n", __FILE__, __LINE__,
               static_cast<unsigned long long>(mEnd - mBase));
        return StatusCode::CACHE_InvalidLength;
    }
    mLength = static_cast<UINT32>(mEnd - mBase);
    StatusCode status = StatusCode::LastStatusCode;
    if (HostLbaTracker::TriesPageCache(UINT64{mLength} * kSectorSize) && TryPageCache(status)) {
        return status;
    }
    status = LookUp();
    if (status.failed()) {
        return status;
    }
    const UINT32 clusters = MissFillNeighbours::ClustersOf(mRuns);
    IXO_ASSERT_CMP("numEntries", clusters, ==, "reqLength / clusterSectors", mLength / mClusterSectors);
    if (!Reserve(UINT64{clusters} * ClusterBytes())) {
        return StatusCode::CACHE_ReadaheadUninitOrFragment;
    }
    if (Readahead()) {
        status = ApplyReadaheadRules();
        if (status.failed()) {
            return status;
        }
    }
    status = ReadRuns();
    if (status.ok()) {
        Install();
    }
    return status;
}

bool MissFill::Reserve(UINT64 bytes)
{
    const UINT32 blocks = static_cast<UINT32>(mTracker.BlocksFor(bytes / kSectorSize));
    const UINT32 held = mStore == nullptr ? 0 : mStore->NumBlocks();
    if (blocks <= held) {
        return true;
    }
    MemoryPool& pool = *mTracker.GetMemoryPool();
    const bool wait = !Readahead();
    if (mStore == nullptr) {
        mStore = pool.GetBlocks(blocks, wait, CacheRangeTracker::kFillBackoffBlocks, CacheRangeTracker::kFillRetries,
                                CacheRangeTracker::kFillRetryDelay);
        if (mStore == nullptr) {
            IXO_ASSERT("iot.isReadahead()", Readahead());
            return false;
        }
        return true;
    }
    if (!pool.GetBlocks(*mStore, blocks - held, wait, CacheRangeTracker::kFillBackoffBlocks,
                        CacheRangeTracker::kFillRetries, CacheRangeTracker::kFillRetryDelay)) {
        IXO_ASSERT("iot.isReadahead()", Readahead());
        return false;
    }
    return true;
}

bool MissFill::TryPageCache(StatusCode& result)
{
    BFCInterface* pageCache = mTracker.bfc;
    // A page cache that is not loaded holds nothing: the zones are read
    // straight away, into the store taken for them.
    if (pageCache == nullptr || !pageCache->isLoaded()) {
        return false;
    }
    const UINT64 bytes = UINT64{mLength} * kSectorSize;
    if (!Reserve(bytes)) {
        result = StatusCode::CACHE_ReadaheadUninitOrFragment;
        return true;
    }
    DataWindow window(*mStore, 0, static_cast<unsigned long>(bytes));
    const BFCInterface::ReadDescriptor read{{mLun, mBase * kSectorSize}, bytes, &window, &mIo};
    // Whatever else the page cache answers, the zones hold the data.
    if (pageCache->read(read).failed()) {
        return false;
    }
    Install();
    result = StatusCode::Success;
    return true;
}

StatusCode MissFill::LookUp()
{
    int priority = HostLbaTracker::kCatLookupPriority;
    vxworks_code_path_priority_start(&priority);
    const UINT64 start = getTimebase();
    TRACE(HLBATraceVRBHRead) << "Do ClusterRangeGet lbaBase = " << std::hex << mBase << std::dec
                             << " reqLength = " << mLength << std::endl;
    const StatusCode status = missFillNeighbours().LookUpClusters(mLun, mBase, mLength, mRuns, mIo);
    vxworks_code_path_priority_end(&priority);
    mTracker.catReadTimings.Add(perfSampleUs(elapsedUs(start)));
    return status;
}

StatusCode MissFill::ApplyReadaheadRules()
{
    HostLbaTracker::StreamHold hold(mTracker, mLun);
    HostUberStream& uber = mTracker.LunState(mLun).uber;
    _readahead_element* const prefill = HostLbaTracker::CurrentPrefillElement();
    if (readaheadRunCount(mRuns) > HostLbaTracker::kReadaheadRunLimit) {
        if (prefill != nullptr && ReadaheadTraceVRBLUber.IsOn()) {
            ReadaheadTraceVRBLUber << readaheadTaskPrefix << "ReadRangeNotPresent"
                                   << ": aborting prefill ";
            prefill->Dump(ReadaheadTraceVRBLUber);
            ReadaheadTraceVRBLUber << " because of excess fragmentation" << std::endl;
        }
        mFragmented = true;
        return StatusCode::CACHE_ReadaheadUninitOrFragment;
    }
    if (prefill == nullptr || prefill->uber.cltRead != 0 || prefill->uber.firstRunLength != 0) {
        return StatusCode::Success;
    }
    const auto second = std::find_if(mRuns.begin(), mRuns.end(), startsReadaheadRun);
    if (second != mRuns.end()) {
        SplitPrefill(uber, *prefill, second->first * mClusterSectors);
        return StatusCode::CACHE_ReadaheadUninitOrFragment;
    }
    SettleContiguousPrefill(uber, *prefill);
    return StatusCode::Success;
}

// Nothing is read: the prefill worker reads the first run by itself next.
void MissFill::SplitPrefill(HostUberStream& uber, _readahead_element& prefill, UINT64 firstRunLength)
{
    IXO_ASSERT("uber.cltUnreadPresent", uber.cltUnreadPresent);
    IXO_ASSERT_CMP("uber.lastIOEnd", uber.lastIOEnd, !=, "0", 0u);
    IXO_ASSERT_CMP("lastIOStartRoundedDownToCluster", uber.lastIOStart & ~(mClusterSectors - 1), <=, "lbaBase", mBase);
    IXO_ASSERT_CMP("runEnd", mBase + firstRunLength, <=, "uber.lastIOEnd", uber.lastIOEnd);
    IXO_ASSERT_CMP("uber.lastIOEnd", uber.lastIOEnd, <=, "uber.endLBA", uber.endLBA);
    prefill.uber.firstRunLength = static_cast<UINT32>(firstRunLength);
    prefill.uber.firstRunStart = mBase;
    if (ReadaheadTraceVRBLUber.IsOn()) {
        ReadaheadTraceVRBLUber << readaheadTaskPrefix << "ReadRangeNotPresent"
                               << ": breaking up prefill ";
        prefill.Dump(ReadaheadTraceVRBLUber);
        ReadaheadTraceVRBLUber << " for uber ";
        uber.Dump(ReadaheadTraceVRBLUber);
        ReadaheadTraceVRBLUber << std::endl;
    }
}

void MissFill::SettleContiguousPrefill(HostUberStream& uber, _readahead_element& prefill)
{
    IXO_ASSERT("uber.cltUnreadPresent", uber.cltUnreadPresent);
    IXO_ASSERT_CMP("uber.lastIOEnd", uber.lastIOEnd, !=, "0", 0u);
    IXO_ASSERT_CMP("lastIOStartRoundedDownToCluster", uber.lastIOStart & ~(mClusterSectors - 1), <=, "lbaBase", mBase);
    IXO_ASSERT_CMP("thisIOEnd", mEnd, <=, "uber.lastIOEnd", uber.lastIOEnd);
    IXO_ASSERT_CMP("uber.lastIOEnd", uber.lastIOEnd, <=, "uber.endLBA", uber.endLBA);
    prefill.uber.cltRead = 1;
    uber.lastIOEnd = mEnd;
    uber.lastIOStart = mBase;
    uber.cltUnreadPresent = false;
    if (ReadaheadTraceVRBLUber.IsOn()) {
        const bool complete = mBase == prefill.lba && prefill.length == mLength;
        ReadaheadTraceVRBLUber << readaheadTaskPrefix << "ReadRangeNotPresent"
                               << (complete ? ": contiguous, complete prefill "
                                            : ": contiguous but imcomplete prefill ");
        prefill.Dump(ReadaheadTraceVRBLUber);
        ReadaheadTraceVRBLUber << " uber ";
        uber.Dump(ReadaheadTraceVRBLUber);
        ReadaheadTraceVRBLUber << std::endl;
    }
    uber.ScheduleAllPrefillIOs();
}

StatusCode MissFill::ReadRuns()
{
    TRACE(HLBATraceVRBMRead) << "start: cluster @ lba " << std::hex << mBase << std::dec << std::endl;
    for (const Run& run : mRuns) {
        DataWindow window(*mStore, static_cast<unsigned long>(run.first * ClusterBytes()),
                          static_cast<unsigned long>(run.count * ClusterBytes()));
        if (!run.IsUnmapped()) {
            const StatusCode status = ReadRun(run, window);
            if (status.failed()) {
                return status;
            }
            continue;
        }
        // A read-ahead brings only data that is there.
        if (Readahead()) {
            return StatusCode::CACHE_ReadaheadUninitOrFragment;
        }
        Zero(run, &run == &mRuns.back(), window);
    }
    return StatusCode::Success;
}

StatusCode MissFill::ReadRun(const Run& run, DataWindow& window)
{
    ++mZoneReads;
    const UINT64 start = getTimebase();
    const StatusCode status = missFillNeighbours().ReadClusters(run.at.zone, run.at.cluster, window, mIo);
    const UINT64 us = elapsedUs(start);
    mTracker.zoneReadTimings.Add(perfSampleUs(us));
    mTracker.userZMread.record(window.GetLength(), us);
    return status;
}

void MissFill::Zero(const Run& run, bool last, DataWindow& window)
{
    const UINT64 index = mBase * kSectorSize / ClusterBytes() + run.first;
    TRACE(HLBATraceVRBMZeros) << (last ? "(a)" : "(b)") << "Returned a zeroed cluster from CATEntry " << index
                              << std::endl;
    if (last) {
        TRACE(HLBATraceVRBMRead) << "Returned a zeroed cluster" << std::endl;
    }
    if (Trace::IsEnabled()) {
        ReentrantLockObject::LockInstance hold(&mTracker.warningLock);
        if (mTracker.zeroClusterWarnLimiter.warnNow(getTimebase(), 0) && coutTrace.IsTracing()) {
            coutTrace << "[" << selfThreadName() << "] "
                      << "ReadRangeNotPresent" << (last ? ": (a)" : ": (b)")
                      << " Returned a zeroed cluster from CATEntry " << std::hex << index << std::dec
                      << " for CRO:" << std::endl
                      << mCro << std::endl;
        }
    }
    window.ZeroInit();
}

void MissFill::Install()
{
    mCro.mRangeBaseValue = mBase;
    mCro.mRangeLength = mLength;
    mCro.pStore = mStore;
    mStore = nullptr;
    mTracker.GetMemoryPool()->mLRU.AddToLRU(mCro, kFillPreferRetain);
}

MissFill::~MissFill()
{
    if (mStore != nullptr) {
        mStore->DecRef();
    }
    const UINT64 reads = std::min<UINT64>(mZoneReads, 0xFFFFFFFF);
    if (mLun < PerLunAccumulator<LinearAccumulator>::kLuns) {
        auto& perMiss = (mIo.mFlags & IOTracker::kShortReadNoReadahead) != 0 ? mTracker.transZoneReadsPerMiss
                                                                             : mTracker.bulkZoneReadsPerMiss;
        perMiss[mLun].Add(reads);
    }
    MissFillNeighbours& neighbours = missFillNeighbours();
    if (mFragmented || ((mIo.mFlags & IOTracker::kHostRead) != 0 && mZoneReads >= neighbours.DefragRunThreshold())) {
        neighbours.PutTargetedDefrag(mLun, mBase, mEnd);
    }
    mTracker.readMissTimings.Add(perfSampleUs(elapsedUs(mStart)));
}

} // namespace

unsigned long long HostLbaTracker::ZeroClusterWarnInterval()
{
    (void)getTimebase(); // learns the time base's frequency
    return kZeroClusterWarnSeconds * 1000000 * timebase_us();
}

StatusCode HostLbaTracker::ReadRangeNotPresent(unsigned long set, CacheRangeObject& cro, IOTracker& io, bool)
{
    MissFill fill(*this, set, cro, io);
    return fill.Fill();
}

StatusCode HostLbaTracker::ReadThroughCache(void* buffer, UINT32 lun, UINT64 lba, UINT32 sectors, IOTracker& io)
{
    CacheTrackerObject* cto = nullptr;
    const StatusCode status = LockAndLookupRange(lun, lba, sectors, cto, io, 0, true, false, false, 0);
    if (status.failed()) {
        tracef(HLBATraceError, "%s:%u HLBAT::ReadThroughCache: LockAndLookupRange error: status = %s\n", __FILE__,
               __LINE__, status.Dump().c_str());
        return status;
    }
    MetaDataTracker::CopyFromRange(*cto, 0, buffer, UINT64{sectors} * kSectorSize, HLBATraceVRBMRead);
    UnlockRange(cto, false);
    return StatusCode::Success;
}
