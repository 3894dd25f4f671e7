/*
 * Prepares the memory and per-LUN state of a host read cache, decides which host ranges are
 * addressable, and locks write ranges by whole clusters. Construction builds on the base class,
 * which gets the pool's name and dimensions: the pool is remapped, a zero-filled block is taken
 * from the end of the same shared region, and each LUN gets its read-ahead slots before the
 * prefill queues are made. Range checks take the LUN's size from the registered neighbours and the
 * cluster size from the current pack. The three interlock calls share one widening step, so a
 * lock, its test and its release cover the same clusters while the pack's shift stays the same.
 */
#include "ixo/rangecache/HostLbaTracker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/sdLib.h"

Trace HLBATraceError("hlbatracker", "error", "flow", true);

namespace {

// The lookup table addresses this many sectors beyond a LUN's maximum LBA.
constexpr UINT64 kLunMarginSectors = 128;
// Lengths of 2^31 sectors or more are no range.
constexpr UINT64 kLengthLimit = UINT64{1} << 31;

// GetBlocks of the zero block: waiting allowed.
constexpr UINT32 kReserveBackoffBlocks = 10;
constexpr UINT32 kReserveRetries = 3600;
constexpr UINT32 kReserveDelay = 1;

} // namespace

HostLbaTracker::HostLbaTracker() : CacheRangeTracker("lHLBATLock", "/readbuffer", kBlocks, kBlockSize, kPoolAttributes)
{
    // Fetched once and kept: a manager registered after construction is not noticed, and with null
    // every range check answers CACHE_InvalidSet.
    catManager = hostLbaNeighbours().CatManager();
    MapPoolWithLargePages();
    ReserveZeroBlock();
    for (UINT32 lun = 0; lun < kLuns; ++lun) {
        CreateSlots(lun);
        qvAtomicSet32(&lunStreams[lun].logins, 0);
        lunStreams[lun].uber.set = lun;
        lunStreams[lun].uber.parent = this;
    }
    for (PerWorkerGroupPrefillState& group : prefillState) {
        createOnePrefillMessageQueue(group);
    }
    CacheRangeTracker::ClearStats();
}

// Prefill threads end first, before the slots and locks are deleted. The zero block's reference is
// dropped before its pool goes, because the block belongs to that pool.
HostLbaTracker::~HostLbaTracker()
{
    endPrefillThreads();
    for (PerLunStreamState& lun : lunStreams) {
        lun.streams.clearAndDelete();
        delete lun.streamLock;
    }
    pReservedDataStore->DecRef();
    delete reservedMemPool;
}

void HostLbaTracker::MapPoolWithLargePages()
{
    // The region behind the pool is opened by the pool itself.
    const auto base = reinterpret_cast<VIRT_ADDR>(static_cast<SharedMemoryPool*>(GetMemoryPool())->pVirtAddress);
    // The length covers the pool's own blocks, not the zero block at the region's end. A null
    // context means the current one.
    const STATUS status = vx::vmPageOptimize(nullptr, base, kBlocks * kBlockSize);
    IXO_ASSERT("status", status == OK);
}

void HostLbaTracker::ReserveZeroBlock()
{
    // Room for the pool and the zero block together; in a smaller region the block at the end
    // would overlap the pool's last blocks.
    const UINT64 needed = UINT64{kBlockSize} * kBlocks + kZeroBlockBytes;
    void* base = nullptr;
    SD_ID readBufferSD = SD_OPEN("/readbuffer", 0, 0, 0, 0, SharedMemoryPool::kBaseMmuAttr | kPoolAttributes, &base);
    IXO_ASSERT("readBufferSD", readBufferSD != nullptr);
    UINT8* pBaseVirtAddr = static_cast<UINT8*>(base);
    IXO_ASSERT("pBaseVirtAddr", pBaseVirtAddr != nullptr);
    vx::SD_DESC sdInfo{};
    const STATUS status = vx::sdInfoGet(readBufferSD, &sdInfo);
    IXO_ASSERT("status", status == OK);
    IXO_ASSERT_CMP("sdInfo.size", UINT64{sdInfo.size}, >=,
                   "(((32 * 1024) * (10304 - 0 - 1)) + (((32 * 1024) * 1) * 1))", needed);
    // The last 32 KiB: beyond the pool's blocks, which start at the base.
    reservedMemPool =
        new MemoryPool("ReservedMemPool", pBaseVirtAddr + sdInfo.size - kZeroBlockBytes, 1, kZeroBlockBytes);
    pReservedDataStore = reservedMemPool->GetBlocks(1, true, kReserveBackoffBlocks, kReserveRetries, kReserveDelay);
    IXO_ASSERT("pReservedDataStore", pReservedDataStore != nullptr);
    std::memset(DataStore::BlockAt(pReservedDataStore->BlocksBegin()).Data(), 0, kZeroBlockBytes);
}

void HostLbaTracker::CreateSlots(UINT32 lun)
{
    for (UINT32 index = 0; index < kReadaheadSlots; ++index) {
        auto* slot = new CacheAccessInfo;
        char name[32];
        // Slot 0 of LUN 5 is named eReadaheadLock0LUN5.
        std::snprintf(name, sizeof name, "eReadaheadLock%uLUN%u", index, lun);
        slot->readaheadLock->SetName(name);
        lunStreams[lun].streams.push_back(slot);
    }
}

void HostLbaTracker::ClearStats() { CacheRangeTracker::ClearStats(); }

void HostLbaTracker::StatsShow(std::ostream& os, bool verbose) { CacheRangeTracker::StatsShow(os, verbose); }

const char* HostLbaTracker::CacheName() { return "HLBAT"; }

// Every caller gets the same block, zeroed once at construction, so it is for reading: a write
// would show up in everyone's zeros. Nothing is allocated and there is nothing to release.
void* HostLbaTracker::GetZeroBuffer(unsigned long sizeInBytes)
{
    IXO_ASSERT_CMP("sizeInBytes", sizeInBytes, <=, "kZeroBlockBytes", kZeroBlockBytes);
    IXO_ASSERT("pReservedDataStore", pReservedDataStore != nullptr);
    return DataStore::BlockAt(pReservedDataStore->BlocksBegin()).Data();
}

// The manager is tested for null before it is dereferenced, and the set against kLuns before the
// header is asked.
StatusCode HostLbaTracker::IsSetAndRangeValid(unsigned long set, UINT64 base, unsigned long length)
{
    UINT64 maxLba = 0;
    // The header's arrays hold 16 LUNs, whatever maxLuns a damaged header
    // claims.
    if (catManager == nullptr || set >= kLuns || !hostLbaNeighbours().LunMaxLba(*catManager, set, maxLba)) {
        return StatusCode::CACHE_InvalidSet;
    }
    // Without a pack's geometry there is no cluster to round to.
    const UINT64 cluster = std::max<UINT64>(SystemDrivePackInfo.mClusterSectors, 1);
    // Rounded up to a whole cluster: a maximum LBA of 1000 with clusters of 256 sectors gives
    // 1128, then 1280.
    const UINT64 limit = (maxLba + kLunMarginSectors + cluster - 1) / cluster * cluster;
    // The end is exclusive, so a range may finish exactly at the limit, and an empty one may start
    // there.
    if (base > limit || length >= kLengthLimit || base + length > limit) {
        return StatusCode::CACHE_InvalidRange;
    }
    return StatusCode::Success;
}

// Read-aheads alone give way on a conflict, being optional work; the next method counts them.
bool HostLbaTracker::bailOutOnConflict(IOTracker& io) { return io.isReadahead(); }

void HostLbaTracker::recordBailOutOnConflict(IOTracker&) { ++readaheadStats.readaheadBailout; }

void HostLbaTracker::recordFragmentLimitExceeded(IOTracker&) { ++readaheadStats.readaheadFragmentLimitExceeded; }

void HostLbaTracker::LockWriteWorkerInterlock(RangeInterlockRange& range)
{
    writeWorkerInterlock.Lock(WidenToClusters(range));
}

void HostLbaTracker::UnlockWriteWorkerInterlock(RangeInterlockRange& range)
{
    writeWorkerInterlock.Unlock(WidenToClusters(range));
}

bool HostLbaTracker::IsWriteWorkerInterlockHeld(RangeInterlockRange& range)
{
    return writeWorkerInterlock.IsHeld(WidenToClusters(range));
}

// Widens outwards to cluster boundaries, so writes that share a cluster exclude each other even
// when their sectors differ. With a shift of 8, offset 300 and length 300 end at 600 and become
// offset 256, length 512.
RangeInterlockRange HostLbaTracker::WidenToClusters(const RangeInterlockRange& range)
{
    // Read on every call: the shift is the pack's, and packs come and go.
    const UINT64 cluster = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    // A range ends inside the 64-bit space, by its last whole cluster: an
    // end that wrapped would lock less than was asked for.
    const UINT64 lastBoundary = 0 - cluster;
    IXO_ASSERT_CMP("offset + length", range.end(), <=, "lastBoundary", lastBoundary);
    // An end below the offset means the sum wrapped, which the upper bound alone would not catch.
    IXO_ASSERT_CMP("offset + length", range.end(), >=, "offset", range.offset);
    const UINT64 start = range.offset & ~(cluster - 1);
    const UINT64 end = (range.end() + cluster - 1) & ~(cluster - 1);
    return {range.set, start, end - start};
}
