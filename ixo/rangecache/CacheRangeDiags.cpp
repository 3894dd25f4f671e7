// What the range cache prints: CROs and CTOs, the tracker's state, its splay
// trees, the diagnostic contexts of running operations and the
// "CacheManager" diagnostic handler; and the check of clean cached data
// against the backing store.
#include <cstring>
#include <utility>
#include <vector>

#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"

namespace {

constexpr unsigned int kCacheManagerSafety = 50;
constexpr UINT32 kAddress = 3;
constexpr UINT32 kWide = 4;
constexpr unsigned kPerfIndent = 2;
constexpr unsigned long kEverySet = 0xFFFFFFFF;

using CRO = CacheRangeTracker::CacheRangeObject;

HexPrint address(const void* p) { return HexPrint{reinterpret_cast<uintptr_t>(p), kAddress}; }
HexPrint wide(UINT64 value) { return HexPrint{value, kWide}; }

void printTracker(std::ostream& os, const CRO& cro)
{
    os << "pCrtSet: " << address(cro.pCrtSet) << " ";
    CacheRangeTracker* tracker = cro.pCrtSet == nullptr ? nullptr : cro.pCrtSet->pTracker;
    if (tracker == nullptr) {
        os << "pTracker: NULL NULL" << std::endl;
        return;
    }
    os << "pTracker: " << address(tracker) << " " << tracker->CacheName() << std::endl;
}

void printRanges(std::ostream& os, const CRO& cro)
{
    os << " stored: " << wide(cro.mRangeBaseValue) << " - " << wide(cro.mRangeBaseValue + cro.mRangeLength - 1) << " ("
       << cro.mRangeLength << " entries)";
    os << " range: = " << wide(cro.mCoveredBase) << " - " << wide(cro.GetRangeEnd() - 1) << " (" << cro.mCoveredLength
       << " entries)";
    if ((cro.mFlags & CRO::kFlagWriteSame0) != 0) {
        os << " WRITESAME0";
    } else if ((cro.mFlags & CRO::kFlagUnmap) != 0) {
        os << " UNMAP";
    }
    os << std::endl;
}

void printStatus(std::ostream& os, CRO& cro, DataStore* store)
{
    os << "Status: ";
    if (cro.mDirty != 0) {
        os << "DIRTY (count = " << cro.mDirty << ")";
    } else {
        os << "CLEAN";
    }
    os << "; mPreventionCount=" << qvAtomicGet32(&cro.mPreventionCount) << ";";
    if (store != nullptr) {
        os << " On memory Pool: " << address(store->GetMemoryPool());
    }
    os << (cro.mLRUNode.active ? " On an LRU list." : " Not on an LRU list.");
    if (cro.mLock.IsLocked()) {
        os << " LOCKED by transactionID " << wide(cro.mLock.GetTransId());
    } else {
        os << " Unlocked. Creating transID " << wide(cro.mTransID);
    }
    os << std::endl;
}

// The chosen sets of a verbose Dump: every set for 0xFFFFFFFF or a key
// above the highest, else the one asked for (none when it does not exist).
bool dumpsSet(unsigned long chosen, UINT32 key, UINT32 highest)
{
    return chosen == kEverySet || chosen > highest || chosen == key;
}

// One check of a clean CRO against the backing store: what the loop of
// internalConsistencyCheck does next with the set.
enum class CheckStep { Next, StopSet };

} // namespace

DiagnosticHandler CacheManagerDiagnosticsHandler(CacheManagerDiags, "CacheManager", kCacheManagerSafety);

void CacheManagerDiags(std::ostream& os) { os << "These are the diags for the CacheManager" << std::endl; }

std::ostream& operator<<(std::ostream& os, CacheRangeTracker::CacheRangeObject& cro)
{
    os << "CRO " << address(&cro) << " STATE ";
    if (cro.mDeleted) {
        os << " BAD CRO - DELETED FLAG SET" << std::endl;
        return os;
    }
    // ClearCTO may empty the store meanwhile: one read serves the lines.
    DataStore* store = cro.pStore;
    printTracker(os, cro);
    printRanges(os, cro);
    printStatus(os, cro, store);
    if (store != nullptr) {
        os << *store;
    } else {
        os << "no store allocated" << std::endl;
    }
    os << "Range lock state:" << std::endl << cro.mLock;
    return os;
}

std::ostream& operator<<(std::ostream& os, CacheTrackerObject& cto)
{
    os << "CTO " << address(&cto) << " STATE"
       << " set: " << cto.mSet << " range: " << wide(cto.mBase) << " - " << wide(cto.mBase + cto.mLen) << " ("
       << cto.mLen << " entries)"
       << " mLen = " << cto.mLen;
    if (cto.IsTrim()) {
        os << " with UNMAP/WRITESAME0";
    }
    os << " # evictionLocks " << (qvAtomicGet32(&cto.mEvictionCount) & ~CacheTrackerObject::kOwnerReleased)
       << std::endl;
    if (cto.mDeleted) {
        os << " BAD CTO - DELETED FLAG SET" << std::endl;
        return os;
    }
    for (CacheTrackerObject::RangeNode& node : cto.mRangeList) {
        os << cto.CroOf(node);
    }
    return os;
}

CacheRangeTracker::CTOContext::CTOContext(const char* name, CacheTrackerObject* cto) : mName(name), pCTO(cto)
{
    CacheManagerDiagnosticsHandler.RegisterContext(this);
}

void CacheRangeTracker::CTOContext::DisplayContext(std::ostream& os)
{
    os << "CacheRangeTracker::CTO context::" << mName << std::endl << *pCTO;
}

CacheRangeTracker::CROContext::CROContext(const char* name, CacheRangeObject* cro) : mName(name), pCRO(cro)
{
    CacheManagerDiagnosticsHandler.RegisterContext(this);
}

void CacheRangeTracker::CROContext::DisplayContext(std::ostream& os)
{
    os << "CacheRangeTracker::CRO context::" << mName << std::endl << *pCRO;
}

CacheRangeTracker::CRTRangeContext::CRTRangeContext(const char* name, unsigned long set, UINT64 base,
                                                    unsigned long length, DataStore* store, UINT64 transId)
    : mName(name), mSet(set), mBase(base), mLength(length), pStore(store), mTransID(transId)
{
    CacheManagerDiagnosticsHandler.RegisterContext(this);
}

void CacheRangeTracker::CRTRangeContext::DisplayContext(std::ostream& os)
{
    os << "CacheRangeTracker::Range context::" << mName << std::endl;
    os << "Set = " << mSet << " Range " << wide(mBase) << " - " << wide(mBase + mLength) << " (" << mLength
       << " entries)"
       << " transID = " << wide(mTransID) << std::endl;
    if (pStore != nullptr) {
        os << *pStore << std::endl << std::endl;
    }
}

// With an explicit stack: a tree of sequential inserts is a chain as long
// as the set, too deep for a thread's stack.
void displaySplay(std::ostream& os, CacheRangeTracker::CacheRangeObject* node, unsigned long depth)
{
    if (node == nullptr) {
        os << "empty splay list" << std::endl;
        return;
    }
    struct Frame {
        CRO* node;
        unsigned long depth;
        bool leftDone;
    };
    std::vector<Frame> pending{{node, depth, false}};
    while (!pending.empty()) {
        const Frame frame = pending.back();
        CRO* cro = frame.node;
        auto line = [&](const char* direction) {
            os << "node: depth " << frame.depth << "[" << wide(cro->mCoveredBase) << ", " << wide(cro->GetRangeEnd())
               << ")" << direction << std::endl;
        };
        if (cro->mLeft == nullptr && cro->mRight == nullptr) {
            line(" no children");
            pending.pop_back();
            continue;
        }
        if (!frame.leftDone) {
            pending.back().leftDone = true;
            if (cro->mLeft != nullptr) {
                line(" going left");
                pending.push_back({cro->mLeft, frame.depth + 1, false});
            }
            continue;
        }
        pending.pop_back();
        if (cro->mRight != nullptr) {
            line(" going right");
            pending.push_back({cro->mRight, frame.depth + 1, false});
        }
    }
}

namespace {

// The hit and miss line of Dump; a percentage resets both counters.
void dumpHitRate(std::ostream& os, CacheRangeTracker& tracker)
{
    const UINT64 hits = tracker.GetCacheHits();
    const UINT64 misses = tracker.GetCacheMisses();
    os << "Total Cache Hits = " << hits << ", Total Cache misses = " << misses;
    if (hits == 0 && misses == 0) {
        os << std::endl;
        return;
    }
    os << " (" << misses * 100 / (hits + misses) << "% misses)" << std::endl;
    tracker.mCacheHits.Reset();
    tracker.mCacheMisses.Reset();
}

// Called with the tracker lock held.
void dumpSets(std::ostream& os, CacheRangeTracker& tracker, unsigned long chosen, UINT32 highest)
{
    UINT32 lruEntries = 0;
    for (CacheRangeTracker::SetMapEntry& entry : tracker.mSetMap) {
        if (!dumpsSet(chosen, entry.first, highest)) {
            continue;
        }
        CacheRangeTracker::CRTSet& set = entry.second;
        ReentrantLockObject::LockInstance setHold(&set.mSetLock);
        if (set.mCroList.empty()) {
            continue;
        }
        os << std::endl << "Set# " << entry.first << " mSplayRoot " << address(set.mSplayRoot) << std::endl;
        for (CRO& cro : set.mCroList) {
            os << cro;
            if (cro.mLRUNode.active) {
                ++lruEntries;
            }
        }
    }
    os << "LRU entries found: " << lruEntries << std::endl;
}

void readStore(DataStore& store, UINT64 offset, std::vector<UINT8>& bytes)
{
    const auto length = static_cast<unsigned long>(bytes.size());
    DataWindow window(store, static_cast<unsigned long>(offset), length);
    DataBuffer buffer{static_cast<UINT32>(length), bytes.data()};
    // A window over a store reads all of its bytes.
    static_cast<void>(window.Read(buffer));
}

// Compares every clean, unlocked CRO with a fresh read of its range into a
// hole over the same range. The hole is not in the set: the CRO's lock and
// the hole's own keep both from the LRU while the read runs without the
// tracker and set locks, which a fill that evicts needs.
class ConsistencyCheck {
public:
    ConsistencyCheck(CacheRangeTracker& tracker, std::ostream& os, bool verbose)
        : mTracker(tracker), mOs(os), mVerbose(verbose)
    {
    }

    StatusCode Run()
    {
        for (UINT32 key = 0; NextSet(key); ++key) {
            CheckSet(key);
            if (key == UINT32_MAX) {
                break;
            }
        }
        return mResult;
    }

private:
    // The first key from `key` on that has a set.
    bool NextSet(UINT32& key)
    {
        LockObject::SharedLockInstance trackerHold(&mTracker.mTrackerLock);
        auto it = mTracker.mSetMap.lower_bound(key);
        if (it == mTracker.mSetMap.end()) {
            return false;
        }
        key = it->first;
        return true;
    }

    void CheckSet(UINT32 key)
    {
        UINT64 position = 0;
        bool announced = false;
        for (;;) {
            // Both locks pass to CheckCro, which gives them up before it reads the disk.
            mTracker.mTrackerLock.LockShared();
            auto it = mTracker.mSetMap.find(key);
            if (it == mTracker.mSetMap.end()) {
                mTracker.mTrackerLock.LockRelease();
                break;
            }
            it->second.mSetLock.Lock();
            CRO* cro = FirstFrom(it->second, position);
            if (!announced && cro != nullptr) {
                mOs << "Checking Set# " << key << " ";
                announced = true;
            }
            if (cro == nullptr) {
                mTracker.ReleaseSet(*it);
                break;
            }
            position = cro->GetRangeEnd();
            if (CheckCro(*it, *cro) == CheckStep::StopSet) {
                break;
            }
        }
        if (announced) {
            mOs << std::endl;
        }
    }

    // The first CRO of the set that begins at or after the position.
    static CRO* FirstFrom(CacheRangeTracker::CRTSet& set, UINT64 position)
    {
        CRO* found = findAndSplay(set.mSplayRoot, position, position + 1);
        if (found == nullptr) {
            return nullptr;
        }
        CacheRangeTracker::CroIterator it(found, &set.mCroList);
        while (it != set.mCroList.begin()) {
            CacheRangeTracker::CroIterator previous = it;
            --previous;
            if (previous->GetRangeBase() < position) {
                break;
            }
            it = previous;
        }
        while (it != set.mCroList.end() && it->GetRangeBase() < position) {
            ++it;
        }
        return it == set.mCroList.end() ? nullptr : it.get();
    }

    void RangeText(const CRO& cro) { mOs << wide(cro.mCoveredBase) << "-" << wide(cro.GetRangeEnd()); }

    void RangeLine(const CRO& cro)
    {
        mOs << std::endl << "Range ";
        RangeText(cro);
    }

    // Entered with the tracker and set locks held, left with neither.
    CheckStep CheckCro(CacheRangeTracker::SetMapEntry& entry, CRO& cro)
    {
        if (cro.pStore == nullptr) {
            mTracker.ReleaseSet(entry);
            RangeLine(cro);
            mOs << " has no store" << std::endl;
            return CheckStep::Next;
        }
        // Under the set lock a CRO lock is only tried: its holder may be
        // waiting for this set lock.
        if (LockObjectBase::Bypassed() || cro.mLock.TryLockExclusive().failed()) {
            mTracker.ReleaseSet(entry);
            RangeLine(cro);
            mOs << " is LOCKED... skipping" << std::endl;
            return CheckStep::Next;
        }
        // A range the metadata journal holds is newer than its disk copy
        // until the journal spills it: as dirty as one a transaction holds.
        if (cro.mDirty != 0 || cro.IsInJ2()) {
            cro.mLock.LockRelease();
            mTracker.ReleaseSet(entry);
            RangeLine(cro);
            mOs << " is dirty" << std::endl;
            return CheckStep::Next;
        }
        // A new hole rather than a copy of the CRO: a copy of a pinned CRO
        // is refused in lab mode.
        auto* disk = new CRO(entry, mTracker.mMemPool, cro.mCoveredBase, cro.mCoveredLength);
        CheckStep step = CheckStep::Next;
        {
            ExtendingLockObject::ExclusiveLockInstance diskHold(&disk->mLock);
            mTracker.ReleaseSet(entry);
            step = CompareWithDisk(entry.first, cro, *disk);
        }
        cro.mLock.LockRelease();
        delete disk;
        return step;
    }

    CheckStep CompareWithDisk(UINT32 key, CRO& cro, CRO& disk)
    {
        const StatusCode read = mTracker.ReadRangeNotPresent(key, disk, mIo, false);
        if (read.failed() || disk.pStore == nullptr) {
            mOs << std::endl << "ERROR: reading range ";
            RangeText(cro);
            mOs << " from disk" << std::endl;
            Fail(read.failed() ? read : StatusCode(StatusCode::ReadError));
            return CheckStep::StopSet;
        }
        const unsigned long elementSize = mTracker.GetElementSize();
        const UINT64 bytes = UINT64{cro.mCoveredLength} * elementSize;
        std::vector<UINT8> diskBytes(bytes);
        std::vector<UINT8> cacheBytes(bytes);
        readStore(*disk.pStore, disk.StoreOffsetOf(cro.mCoveredBase, elementSize), diskBytes);
        readStore(*cro.pStore, cro.StoreOffsetOf(cro.mCoveredBase, elementSize), cacheBytes);
        if (diskBytes == cacheBytes) {
            if (mVerbose) {
                RangeLine(cro);
                mOs << " checked ok";
            } else {
                mOs << ".";
            }
            return CheckStep::Next;
        }
        ReportMismatch(key, cro, diskBytes, cacheBytes);
        return CheckStep::Next;
    }

    void ReportMismatch(UINT32 key, const CRO& cro, const std::vector<UINT8>& diskBytes,
                        const std::vector<UINT8>& cacheBytes)
    {
        RangeLine(cro);
        mOs << " INCONSISTENT" << std::endl;
        mOs << " ERROR entries on disk != cache (set, rangestart, length)=(" << key << "," << wide(cro.mCoveredBase)
            << "," << cro.mCoveredLength << ")"
            << " ERROR: cache != disk" << std::endl;
        if (mVerbose) {
            mOs << "DISK COPY" << std::endl;
            hexDump(diskBytes.data(), static_cast<unsigned long>(diskBytes.size()), mOs);
            mOs << "CACHE COPY" << std::endl;
            hexDump(cacheBytes.data(), static_cast<unsigned long>(cacheBytes.size()), mOs);
        }
        Fail(StatusCode::CLT_CachedDataNotConsistent);
    }

    // The first failure is the result.
    void Fail(StatusCode status)
    {
        if (mResult.ok()) {
            mResult = status;
        }
    }

    CacheRangeTracker& mTracker;
    std::ostream& mOs;
    bool mVerbose;
    IOTracker mIo{IOTracker::READ};
    StatusCode mResult = StatusCode::Success;
};

} // namespace

std::ostream& CacheRangeTracker::Dump(std::ostream& os, bool verbose, unsigned long set)
{
    os << CacheName() << " (" << address(this) << ")"
       << " CACHE RANGE TRACKER'S STATE" << std::endl;
    os << "CRO size = " << sizeof(CacheRangeObject) << std::endl;
    os << "CacheRangeLockObject size = " << sizeof(CacheRangeObject::CacheRangeLockObject) << std::endl;
    {
        IOTracker current(IOTracker::READ);
        os << "current IOTracker = " << wide(current.getID()) << std::endl;
    }
    LockObject::SharedLockInstance trackerHold(&mTrackerLock);
    const UINT32 highest = mSetMap.empty() ? 0 : mSetMap.rbegin()->first;
    os << "Number of map entries = " << mSetMap.size() << " max set# = " << highest << std::endl;
    dumpHitRate(os, *this);
    os << *mMemPool;
    if (verbose) {
        dumpSets(os, *this, set, highest);
    }
    return os;
}

StatusCode CacheRangeTracker::internalConsistencyCheck(std::ostream& os, bool verbose)
{
    ConsistencyCheck check(*this, os, verbose);
    return check.Run();
}

void CacheRangeTracker::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    const std::pair<const char*, PerfAccumulator*> accumulators[] = {
        {"Cache Lookup timings:", &mLookupPerf},
        {"Cache Lookup OnProc timings:", &mLookupOnProcPerf},
        {"Cache LockMultiple timings:", &mLockMultiplePerf},
        {"Cache LockMultiple OnProc timings:", &mLockMultipleOnProcPerf},
        {"Cache Lock timings:", &mLockPerf},
        {"Cache Lock OnProc timings:", &mLockOnProcPerf},
        {"Cache Unlock timings:", &mUnlockPerf},
        {"Cache Add timings:", &mAddPerf},
        {"Cache Invalidate timings:", &mInvalidatePerf},
    };
    for (const auto& [heading, accumulator] : accumulators) {
        if (reset) {
            accumulator->Reset();
            continue;
        }
        os << heading << std::endl;
        accumulator->Dump(os, !summary, kPerfIndent);
    }
}
