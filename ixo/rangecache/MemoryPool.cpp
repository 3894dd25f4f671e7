/*
 * Hands out fixed-size data blocks carved from one memory region and wins blocks back by evicting
 * cached objects when the free store runs short. A request takes the get-block lock and then the
 * pool lock, takes what is free, and if that is not enough evicts and perhaps sleeps before it
 * takes the rest. Returned blocks need only the pool lock, which a waiting request gives up while
 * it evicts or sleeps. The free store and the count of available entries describe the same blocks,
 * so once a pool is set up they change together under the pool lock. A shared pool differs only in
 * carving its blocks from a named shared data region.
 */
#include "ixo/rangecache/MemoryPool.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/metajournal/J2Manager.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/tickLib.h"

DiagnosticHandler MemoryPoolDiagnosticsHandler(MemoryPoolDiags, "MemoryPool", 100);

Trace MPTraceVRBHEntry("memorypool", "vrbh", "entry", false);
Trace MPTraceVRBHExit("memorypool", "vrbh", "entry", false);
Trace MPTraceVRBHAlloc("memorypool", "vrbh", "alloc", false);
Trace MPTraceVRBMAlloc("memorypool", "vrbm", "alloc", false);
Trace MPTraceVRBHDealloc("memorypool", "vrbh", "dealloc", false);
Trace MPTraceVRBMDealloc("memorypool", "vrbm", "dealloc", false);
Trace MPTraceVRBHFlow("memorypool", "vrbh", "flow", false);
Trace MPTraceVRBMFlow("memorypool", "vrbm", "flow", false);
Trace MPTraceVRBLFlow("memorypool", "vrbl", "flow", false);
Trace MPTraceCROtrim("memorypool", "crotrim", "flow", false);
Trace MPTraceAllInfo("memorypool", "info", "flow", true);
Trace MPTraceError("memorypool", "error", "flow", true);
Trace MPTraceGetBlocks("memorypool", "get", "flow", false);

namespace {

constexpr const char* kSourceName = "MemoryPool";
constexpr int kGetBlocksPriority = 116;
constexpr UINT32 kStallReportInterval = 60;
constexpr size_t kHeapAlignment = 512;

} // namespace

void MemoryPoolDiags(std::ostream& os) { os << "These are the diags for the MemoryPool" << std::endl << std::endl; }

// The caller provides the memory. It is not marked as owned, so the destructor does not free it.
MemoryPool::MemoryPool(const char* name, void* base, UINT32 numEntries, UINT32 entrySize)
    : mNumEntries(numEntries), mEntrySize(entrySize), mPoolLock(name, kPoolLockLevel),
      mGetBlockLock("AGetBlockLock", kGetBlockLockLevel), pPoolBase(base)
{
    mFreeBlocks.MarkOutsidePool();
    MemoryPoolInit(name, pPoolBase, numEntries, entrySize);
}

// Allocates the region itself and frees it in the destructor. A failed allocation is not handled
// here: the null base runs into the assertion in MemoryPoolInit.
MemoryPool::MemoryPool(const char* name, UINT32 numEntries, UINT32 entrySize)
    : mNumEntries(numEntries), mEntrySize(entrySize), mPoolLock(name, kPoolLockLevel),
      mGetBlockLock("AGetBlockLock", kGetBlockLockLevel),
      pPoolBase(memalign(kHeapAlignment, size_t(numEntries) * entrySize)), mOwnsHeapBlock(true)
{
    mFreeBlocks.MarkOutsidePool();
    // The disks read into the blocks: the kernel's check of each buffer is
    // then a lookup, not a question to the host.
    mHeapBlockKnown = pPoolBase != nullptr && vx::scMemHeldStart(pPoolBase, size_t(numEntries) * entrySize);
    MemoryPoolInit(name, pPoolBase, numEntries, entrySize);
}

// For a derived pool that finds its memory later. The count already says that all entries are
// available while the free store is still empty, so the derived constructor must call CarveBlocks
// before the pool is used.
MemoryPool::MemoryPool(UINT32 numEntries, UINT32 entrySize)
    : mNumEntries(numEntries), mAvailableEntries(numEntries), mEntrySize(entrySize),
      mPoolLock("DefaultPoolLock", kPoolLockLevel), mGetBlockLock("DefaultGetBlockLock", kGetBlockLockLevel)
{
    mFreeBlocks.MarkOutsidePool();
}

void MemoryPool::MemoryPoolInit(const char* name, void* base, UINT32 numEntries, UINT32 entrySize)
{
    // Prints the name first, because the assertion that follows does not say which pool failed.
    if (base == nullptr) {
        coutTrace << "poolName = " << name << std::endl;
    }
    QV_ASSERT_CMP(base, !=, nullptr);
    mNumEntries = numEntries;
    mEntrySize = entrySize;
    // CarveBlocks reads the entry count and size from the members, so both must be set by now.
    CarveBlocks(static_cast<UINT8*>(base));
    mAvailableEntries = numEntries;
    mEvictionStalls = 0;
    qvAtomicSet32(&numAssociatedCROs, 0);
    NameLocks(name);
}

// Gives every entry a block value that points into the region and names this pool as its owner.
// With entries of 4096 bytes, block 3 starts 12288 bytes after the base. The available count is
// left to the caller.
void MemoryPool::CarveBlocks(UINT8* base)
{
    for (UINT32 i = 0; i < mNumEntries; ++i) {
        mFreeBlocks.add(DataBlock(new DataBlock::DataBlockValue(base + size_t(i) * mEntrySize, mEntrySize, this)));
    }
}

// Derives the names from the pool's: a pool "Data" gets "DataLRU" and "DataGetBlockLock". The pool
// lock is not renamed here; it has its name from the constructor, or from SharedMemoryPool.
void MemoryPool::NameLocks(const char* name)
{
    const std::string base(name);
    mLRU.mLock.SetName((base + "LRU").c_str());
    mGetBlockLock.SetName((base + "GetBlockLock").c_str());
}

MemoryPool::~MemoryPool()
{
    // Every block must be home and no cached object may still be tied to the pool, since the
    // memory under the blocks may be freed below.
    QV_ASSERT_CMP(mNumEntries, ==, mAvailableEntries);
    IXO_ASSERT_CMP("numAssociatedCROs", qvAtomicGet32(&numAssociatedCROs), ==, "0", 0u);
    ReentrantLockObject::LockInstance hold(&mPoolLock);
    // The free store is destroyed with the pool: its blocks must not come back here.
    for (DataStore::iterator it = mFreeBlocks.BlocksBegin(); it != mFreeBlocks.BlocksEnd(); ++it) {
        DataStore::BlockAt(it).pValue->pMemoryPool = nullptr;
    }
    // Ends only a hold that scMemHeldStart granted, and does so before the memory goes back to the
    // heap, where it could be allocated again for something else.
    if (mHeapBlockKnown) {
        vx::scMemHeldEnd(pPoolBase, size_t(mNumEntries) * mEntrySize);
    }
    if (mOwnsHeapBlock) {
        free(pPoolBase);
    }
}

// The store and the count change under one hold of the pool lock, so a request never sees the
// block without its count or the count without its block.
void MemoryPool::ReturnBlock(DataBlock& block)
{
    ReentrantLockObject::LockInstance hold(&mPoolLock);
    mFreeBlocks.add(block);
    ++mAvailableEntries;
    // The free store's handle keeps the value alive in place of the caller's.
    qvAtomicDec32(&block.pValue->mRefCount);
}

void MemoryPool::ReturnBlocks(DataStore& store)
{
    // The owning pool is asked of the store itself, which therefore must not be empty.
    QV_ASSERT(store.NumBlocks() != 0);
    // Every pool that hands out data blocks is a memory pool.
    MemoryPool* owner = static_cast<MemoryPool*>(store.GetMemoryPool());
    // Blocks of other pools in the list would be handed out twice.
    for (DataStore::iterator it = store.BlocksBegin(); it != store.BlocksEnd(); ++it) {
        IXO_ASSERT_CMP("block's pool", DataStore::BlockAt(it).Pool(), ==, "owner", owner);
    }
    ReentrantLockObject::LockInstance hold(&owner->mPoolLock);
    // Read before the move, which takes the blocks out of the caller's store.
    const UINT32 n = store.NumBlocks();
    owner->mFreeBlocks.move(store);
    owner->mAvailableEntries += n;
}

// Takes as many blocks as there are, up to the number asked for: 10 wanted with 6 free gives 6.
// The caller holds the pool lock. New blocks go to the end of the store, so a request can be
// filled in two steps.
UINT32 MemoryPool::TakeFree(DataStore& store, UINT32 numBlocks)
{
    const UINT32 n = std::min(numBlocks, mAvailableEntries);
    if (n != 0) {
        store.move(mFreeBlocks, n, store.BlocksEnd());
        QV_ASSERT_CMP(store.GetLength(), >=, static_cast<unsigned long>(n) * mEntrySize);
        mAvailableEntries -= n;
    }
    return n;
}

// Fills the store with the requested blocks and returns true, or returns false when it may not
// wait and eviction did not free enough. After false, the store still holds whatever was taken
// before the eviction.
bool MemoryPool::GetBlocks(DataStore& store, UINT32 numBlocks, bool wait, UINT32 backoffBlks, UINT32 retries,
                           UINT32 delay)
{
    // More blocks than the pool has could never be free at once.
    QV_ASSERT_CMP(numBlocks, <=, mNumEntries);
    int priority = kGetBlocksPriority;
    vxworks_code_path_priority_start(&priority);
    // The get-block lock is kept for the whole request, sleeps included, so requests are served
    // one at a time and a later one cannot take the blocks evicted for an earlier one. It is
    // always taken before the pool lock.
    mGetBlockLock.Lock();
    mPoolLock.Lock();
    const UINT32 numFromPool = TakeFree(store, numBlocks);
    if (numFromPool != numBlocks) {
        const UINT32 startFree = mAvailableEntries;
        UINT32 attempts = 0;
        // On failure the pool lock has already been released, so only the get-block lock and the
        // priority change are undone here.
        if (!WaitForBlocks(numBlocks, numBlocks + backoffBlks, wait, retries, delay, attempts)) {
            mGetBlockLock.LockRelease();
            vxworks_code_path_priority_end(&priority);
            return false;
        }
        // Attempts counts sleeps, so a request that eviction satisfied at once is not reported.
        if (attempts != 0) {
            if (dataTracing(MPTraceError)) {
                threadPrefix(MPTraceError)
                    << "MemoryPool took " << attempts << " tries to service request: reqd=" << numBlocks
                    << ", avail=" << mAvailableEntries << ", poolsize=" << mNumEntries << " [" << GetName() << "]"
                    << std::endl;
            }
            if (dataTracing(MPTraceVRBHFlow)) {
                threadPrefix(MPTraceVRBHFlow)
                    << "GetBlocks: pool '" << GetName() << "' free count went from " << startFree << " to "
                    << mAvailableEntries << " when asked to free " << numBlocks - numFromPool << " with " << attempts
                    << " retries" << std::endl;
            }
        }
        TakeFree(store, numBlocks - numFromPool);
    }
    QV_ASSERT_CMP(store.GetLength(), >=, static_cast<unsigned long>(numBlocks) * mEntrySize);
    mPoolLock.LockRelease();
    if (dataTracing(MPTraceGetBlocks)) {
        threadPrefix(MPTraceGetBlocks) << "GetBlocks: pool '" << GetName() << "' numBlks=" << numBlocks
                                       << " backoffBlks=" << backoffBlks << " retries=" << retries << " delay=" << delay
                                       << std::endl;
    }
    mGetBlockLock.LockRelease();
    vxworks_code_path_priority_end(&priority);
    return true;
}

// Entered with the pool lock held. It returns true with the lock still held, so that the caller
// can take the blocks before anyone else, and false with the lock released.
bool MemoryPool::WaitForBlocks(UINT32 numBlocks, UINT32 targetBlocks, bool wait, UINT32 retries, UINT32 delay,
                               UINT32& attempts)
{
    while (targetBlocks > mAvailableEntries) {
        mPoolLock.LockRelease();
        // Blocks of evicted objects come back through ReturnBlock(s), which
        // need the pool lock.
        const UINT32 freed = EvictForBlocks(targetBlocks);
        mPoolLock.Lock();
        // The eviction claims to have freed enough, but the count is what matters, so the loop
        // condition checks it again under the lock.
        if (freed >= targetBlocks) {
            continue;
        }
        // The backoff is only a goal. With 8 blocks wanted and a target of 12, an eviction that
        // leaves 9 available ends the wait here.
        if (numBlocks <= mAvailableEntries) {
            return true;
        }
        mPoolLock.LockRelease();
        if (!wait) {
            return false;
        }
        J2Manager::GetInstance()->WakeFlusher();
        // Sleeps without the pool lock, so that other tasks can return blocks in the meantime. The
        // delay is in clock ticks.
        vx::taskDelay(static_cast<int>(delay));
        ++mEvictionStalls;
        ++attempts;
        ReportStall(targetBlocks, attempts, retries);
        mPoolLock.Lock();
    }
    return true;
}

// Runs without the pool lock, so the available count can change between its tests. A message
// appears at every 60th attempt while blocks are short, at 60, 120 and so on.
void MemoryPool::ReportStall(UINT32 targetBlocks, UINT32 attempts, UINT32 retries)
{
    if (targetBlocks > mAvailableEntries && attempts % kStallReportInterval == 0 && dataTracing(MPTraceError)) {
        threadPrefix(MPTraceError) << "MemoryPool cannot service request: reqd=" << targetBlocks
                                   << ", avail=" << mAvailableEntries << ", poolsize=" << mNumEntries << " ["
                                   << GetName() << "]"
                                   << " (Attempt number " << attempts << " thread " << selfThreadName() << ")"
                                   << std::endl;
    }
    // A retry limit of 0 means wait without limit.
    if (retries == 0 || attempts < retries) {
        return;
    }
    if (dataTracing(MPTraceError)) {
        threadPrefix(MPTraceError) << "Dumping example blocks to try to diagnose pool exhaustion" << std::endl;
    }
    // Takes the get-block lock a second time in the same task, which works only because that lock
    // is reentrant. The pool lock is free at this point, so the usual lock order holds.
    DumpFirstAndLastBlocks(coutTrace);
    // Looks at the count again, because blocks may have come back during the dump; the assertion
    // is reached only if they are still short.
    if (targetBlocks > mAvailableEntries) {
        QV_ASSERT_CMP(mAvailableEntries, >=, targetBlocks);
    }
}

// The same request with a store made for it, which the caller receives on success.
DataStore* MemoryPool::GetBlocks(UINT32 numBlocks, bool wait, UINT32 backoffBlks, UINT32 retries, UINT32 delay)
{
    DataStore* store = new DataStore;
    QV_ASSERT_CMP(store, !=, nullptr);
    if (GetBlocks(*store, numBlocks, wait, backoffBlks, retries, delay)) {
        return store;
    }
    // Only a request that may not wait can fail. The new store, with any blocks it already got, is
    // given up by dropping its reference.
    QV_ASSERT(!wait);
    store->DecRef();
    return nullptr;
}

// Evicts objects from the two LRU lists and returns the number of blocks freed, which can be less
// than asked for. It must be called without the pool lock.
UINT32 MemoryPool::EvictForBlocks(UINT32 numBlocks)
{
    LRU::CroList& evict = mLRU.mPreferEvictList;
    LRU::CroList& retain = mLRU.mPreferRetainList;
    constexpr UINT32 kFewObjects = 100;
    // Normally the preferred victims go first. When at most 100 of them are left and the retain
    // list has at least 100 objects, the retain list is tried first: 40 against 500 starts with
    // the retain list.
    if (evict.size() <= kFewObjects && retain.size() >= kFewObjects) {
        const UINT32 freed = mLRU.freeLeastRecentlyUsedInternal(retain, numBlocks, false);
        return freed >= numBlocks ? freed : freed + mLRU.freeLeastRecentlyUsedInternal(evict, numBlocks, false);
    }
    const UINT32 freed = mLRU.freeLeastRecentlyUsedInternal(evict, numBlocks, false);
    // The second list is asked only for the remainder: if 20 blocks are wanted and the first list
    // frees 12, it is asked for 8.
    return freed >= numBlocks ? freed : freed + mLRU.freeLeastRecentlyUsedInternal(retain, numBlocks - freed, false);
}

// Asks for as many blocks as the pool has, so the second list is spared only if the first one
// alone yields that many.
void MemoryPool::FreeAllUnusedBlocks() { EvictForBlocks(mNumEntries); }

UINT32 MemoryPool::reduceCROusage(UINT32 count, UINT32 retainLimit, UINT32 evictLimit)
{
    // Keeps the trimming apart from the evictions of a running GetBlocks. The call therefore
    // blocks for as long as such a request is waiting for blocks.
    ReentrantLockObject::LockInstance hold(&mGetBlockLock);
    return mLRU.reduceCROusage(count, retainLimit, evictLimit);
}

void MemoryPool::DumpFirstAndLastBlocks(std::ostream& os)
{
    // The same lock order as in GetBlocks; the reverse could deadlock with a request in progress.
    ReentrantLockObject::LockInstance holdGet(&mGetBlockLock);
    ReentrantLockObject::LockInstance holdPool(&mPoolLock);
    mLRU.DumpFirstAndLastBlocks(os);
}

// Reads the pool's counters without taking its locks, so the figures printed may belong to
// slightly different moments.
std::ostream& operator<<(std::ostream& os, MemoryPool& pool)
{
    // Converts stalls, taken as one clock tick apiece, to microseconds: 120 stalls at 60 ticks per
    // second give 2,000,000. The product is 64 bits wide because 4295 stalls would already
    // overflow 32.
    const UINT64 stallTime = UINT64(pool.mEvictionStalls) * 1000000 / vx::sysClkRateGet();
    os << "MEMORY POOL'S STATE" << std::endl;
    os << "Total pool size: " << pool.mNumEntries << " Entry size: " << pool.mEntrySize
       << " Current number of unused entries: " << pool.mAvailableEntries << std::endl;
    os << " Free blocks store length: " << pool.mFreeBlocks.GetLength() << std::endl;
    os << " stalls for eviction: " << pool.mEvictionStalls << " (";
    TimeDumper(stallTime, 2).dump(os, 2) << ")"
                                         << " Pool base address: " << hex(reinterpret_cast<uintptr_t>(pool.pPoolBase))
                                         << std::endl;
    os << " Number of associated CROs: " << qvAtomicGet32(&pool.numAssociatedCROs) << std::endl;
    return os << pool.mLRU;
}

// Opens the named region, creating it if necessary, and carves the blocks at the address where it
// is mapped. MemoryPoolInit is not used; the base constructor has already set the counts.
SharedMemoryPool::SharedMemoryPool(const char* regionName, const char* name, UINT32 numEntries, UINT32 entrySize,
                                   UINT32 mmuAttr)
    : MemoryPool(numEntries, entrySize)
{
    const MMU_ATTR attributes = kBaseMmuAttr | mmuAttr;
    mSharedDataRegion = SD_OPEN(regionName, 0, vx::OM_CREATE, entrySize * numEntries, 0, attributes, &pVirtAddress);
    // Saved at once, because writing the trace could change errno before it is printed.
    const int error = errno;
    if ((mSharedDataRegion == nullptr || pVirtAddress == nullptr) && dataTracing(MPTraceError)) {
        MPTraceError << kSourceName << ':' << __LINE__ << ' ' << "sdOpen() failed for pool '" << regionName
                     << "'; numEntries=" << numEntries << "; entrySize=" << entrySize << "; mmuAttr=" << hex(attributes)
                     << " errno " << hex(UINT32(error)) << std::endl;
    }
    QV_ASSERT_CMP(mSharedDataRegion, !=, nullptr);
    QV_ASSERT_CMP(pVirtAddress, !=, nullptr);
    CarveBlocks(static_cast<UINT8*>(pVirtAddress));
    // The mapped address is kept in pVirtAddress only, so the state dump shows a pool base of 0
    // for a shared pool.
    pPoolBase = nullptr;
    // Replaces the default names that the base constructor gave the locks.
    mPoolLock.SetName(name);
    NameLocks(name);
}

SharedMemoryPool::~SharedMemoryPool()
{
    QV_ASSERT_CMP(mNumEntries, ==, mAvailableEntries);
    // A caller still inside a pool operation finishes first.
    mPoolLock.Lock();
    mPoolLock.LockRelease();
}
