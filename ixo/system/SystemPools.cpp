// The pools the process sets up at start: every slab pool and the heap
// object pools inside the system manager's construction, before any other
// manager exists (the base's own first), and the pools in the kernel's
// cache-block and range-cache regions once start-up has its debug service.
#include <cstdio>

#include "ixo/cat/CATEntries.h"
#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterRunIndex.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/Orderer.h"
#include "ixo/memory/BasePools.h"
#include "ixo/memory/MemoryBlock.h"
#include "ixo/metajournal/J2io.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/objLib.h"

namespace {

// These two counts must fit regions that are opened with size 0, so the room comes from whoever
// made them. Raising a count needs a larger region there too.
constexpr unsigned long kUncachedBlocks = 450;
constexpr unsigned long kCachedBlocks = 958;
constexpr unsigned long kCacheRangeObjects = 204800;
// The printed ends are the kernel's region sizes, not count times size.
constexpr unsigned long kUncachedPrintedSpan = 0xE1E100;
constexpr unsigned long kCachedPrintedSpan = 30 * 1024 * 1024;
// 0x3200000 is 52,428,800 bytes, which gives each of the 204,800 objects at most 256 bytes.
constexpr UINT32 kCroRegionSize = 0x3200000;
constexpr MMU_ATTR kCroRegionAttributes = 0x35B;

// Maps a named region and returns its base address. With mode 0 the region must already exist, and
// size and attributes are passed as 0. The region id is checked but not handed back, so the
// mapping has to last as long as the pool built on it.
void* openRegion(const char* name, int mode, UINT32 size, MMU_ATTR attributes, const char* idText, const char* baseText)
{
    void* baseAddress = nullptr;
    SD_ID region = SD_OPEN(name, 0, mode, size, 0, attributes, &baseAddress);
    // idText and baseText only label the failed assertion with the caller's own names.
    IXO_ASSERT_CMP(idText, region, !=, "NULL", nullptr);
    IXO_ASSERT_CMP(baseText, baseAddress, !=, "NULL", nullptr);
    return baseAddress;
}

} // namespace

// Runs before InitializeSharedRegionPools and needs none of the named regions. A type whose
// objects are pooled must be set up here before the first one is allocated.
void SystemManager::InitializeAllPools()
{
    coutTrace << "Initializing object pools and slabs" << std::endl;
    InitializeBasePools();
    // This pools only the list nodes that point to CacheRangeObjects. The objects themselves get
    // their pool in InitializeSharedRegionPools.
    SlabListPtrs<CacheRangeTracker::CacheRangeObject>::node_type::InitPool();
    SlabListPtrs<CacheTrackerObject>::node_type::InitPool();
    CacheTrackerObject::InitPool();
    CacheRangeTracker::InitSetMapPool();
    // A null base means that no region is supplied for the entries, unlike the pools placed at a
    // mapped address below.
    USBHostRequest::SetPoolSize(USBHostRequest::kPoolEntries, nullptr);
    MultiHostRequest::SetPoolSize(MultiHostRequest::kPoolEntries, nullptr);
    ObjectPool<DiskSGL>::SetPoolSize(kDiskSGLPoolEntries, nullptr);
    J2subTran::InitPool();
    J2set::InitPool();
    J2io::elem::InitPool();
    WriteCATEntries::InitPool();
    BitmapRange::InitPool();
    ClusterRunIndex::InitPool();
    Dispatcher::PerCpuWorkerList::Node::InitPool();
    // TODO(reclaim): the IOTrackerWrapper pool.
    ZoneManager::StripeLockArray::InitPool();
    Orderer::InitPool();
    Orderer::OrderInstance::InitPool();
    SlabPostWriteElem::InitPool();
}

// Each pool takes its storage from a mapped region, so the region is opened first and its base
// passed to SetPoolSize.
void SystemManager::InitializeSharedRegionPools()
{
    void* baseAddress = openRegion("/UncachedPool", 0, 0, 0, "id1", "baseAddress");
    ObjectPool<MemoryBlockUncached>::SetPoolSize(kUncachedBlocks, baseAddress);
    const unsigned long uncachedBase = reinterpret_cast<uintptr_t>(baseAddress);
    // The printed end is exclusive: a base of 0x10000000 shows as 10000000 to 10e1e100.
    printf("Creating MemoryBlockUncached pool at baseAddress %08lx to %08lx\n", uncachedBase,
           uncachedBase + kUncachedPrintedSpan);

    void* cachedMemoryBlockBaseAddress =
        openRegion("/CMBP", 0, 0, 0, "cachedMemoryBlockSD", "cachedMemoryBlockBaseAddress");
    ObjectPool<MemoryBlock>::SetPoolSize(kCachedBlocks, cachedMemoryBlockBaseAddress);
    const unsigned long cachedBase = reinterpret_cast<uintptr_t>(cachedMemoryBlockBaseAddress);
    printf("Creating cached MemoryBlock pool at baseAddress %08lx to %08lx\n", cachedBase,
           cachedBase + kCachedPrintedSpan);

    coutTrace << "Number of CRO's:" << kCacheRangeObjects << std::endl;
    // The region is the process's own: made here the first time.
    void* croBase =
        openRegion("/crobuffer", vx::OM_CREATE, kCroRegionSize, kCroRegionAttributes, "id2", "baseAddress1");
    // Stops the build if the entries outgrow the region. At 204,800 objects an entry of 256 bytes
    // fills it exactly, so a larger entry or count needs a larger kCroRegionSize.
    static_assert(kCacheRangeObjects * CacheRangeTracker::CacheRangeObject::kPoolEntrySize <= kCroRegionSize);
    ObjectPool<CacheRangeTracker::CacheRangeObject>::SetPoolSize(kCacheRangeObjects, croBase);
}
