/*
 * Builds and tears down the part of a host request that transports share: its timing samplers, its
 * contiguous read copy and the base versions of the three transport operations. A derived class
 * overrides those operations; reaching a base one is reported as a malformed object. The read copy
 * is acquired, used and released in that order, and the destructor releases one still held.
 */
#include "ixo/hostrequest/HostRequest.h"

#include <ostream>

#include "ixo/cat/CatNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/MemoryPool.h"

namespace {

constexpr unsigned long kContigBlockBytes = 32768;
// A read reply is at most 2048 blocks; its clusters fit in this many.
constexpr UINT32 kContigMaxBlocks = 520;
constexpr UINT32 kContigRetries = 10;
constexpr UINT32 kContigBackoff = 3600;
constexpr UINT32 kContigDelayTicks = 1;

// Rounds up to a multiple of the pack's cluster size, which must not be zero. With 128 sectors per
// cluster, 70000 bytes become 131072, which acquire then asks for as 4 blocks.
unsigned long wholeClusters(unsigned long bytes)
{
    const unsigned long cluster = static_cast<unsigned long>(SystemDrivePackInfo.mClusterSectors) * 512;
    return (bytes + cluster - 1) / cluster * cluster;
}

// A base operation reached: the object was not built by a transport.
void reportMalformed(const char* operation, const HostRequest* request)
{
    HRMTraceErrorFlow << "HostRequest::" << operation << ": STUB CALLED! this=" << static_cast<const void*>(request)
                      << " is malformed" << std::endl;
    IXO_ASSERT("transport operation overridden", false);
}

} // namespace

ContigWindowAllocator::ContigWindowAllocator() : sampler(&contigWindowAccumulator) {}

void ContigWindowAllocator::acquire(DataWindow* w)
{
    IXO_ASSERT("w", w != nullptr);
    IXO_ASSERT("!store", store == nullptr);
    // A second acquire without a release between would lose the only pointer to the first store.
    IXO_ASSERT("window empty", window.GetLength() == 0);
    sampler.start();
    CacheRangeTracker* tracker = catNeighbours().HostLbaCache();
    IXO_ASSERT("host LBA tracker", tracker != nullptr);
    const unsigned long length = w->GetLength();
    IXO_ASSERT("length", length != 0);
    const unsigned long bytes = wholeClusters(length);
    const auto blocks = static_cast<UINT32>((bytes + kContigBlockBytes - 1) / kContigBlockBytes);
    store = tracker->GetMemoryPool()->GetBlocks(blocks, true, kContigBackoff, kContigRetries, kContigDelayTicks);
    IXO_ASSERT("store", store != nullptr);
    IXO_ASSERT("store length", store->GetLength() >= length);
    IXO_ASSERT_CMP("blocks", store->NumBlocks(), <=, "520", kContigMaxBlocks);
    // The window covers just the data's length, not the padding that rounding up added to the
    // store.
    window.InitializeAndShareStore(store, 0, length);
    // The data must be copied before the assignment below, after which w no longer views its
    // source.
    window.Write(*w);
    *w = window;
}

void ContigWindowAllocator::release()
{
    IXO_ASSERT("store", store != nullptr);
    // The window lets go first, so that it never views a store whose last reference is gone.
    window = DataWindow();
    store->DecRef();
    store = nullptr;
    sampler.stop();
}

HostRequest::HostRequest([[maybe_unused]] bool unused)
    : writeSampler1(&writeClientReqPerfAccumulator1, 0, kLongWriteMessage, kHostRequestLimitUs, 0),
      writeSampler2(&writeClientReqPerfAccumulator2), unmapSampler1(&unmapClientReqPerfAccumulator1, 0),
      unmapSampler2(&unmapClientReqPerfAccumulator2), xcopySampler1(&xcopyClientReqPerfAccumulator1),
      xcopySampler2(&xcopyClientReqPerfAccumulator2), atsSampler1(&atsClientReqPerfAccumulator1, 0),
      readSampler(&readClientReqPerfAccumulator, 0, kLongReadMessage, kHostRequestLimitUs, 0),
      resRelSampler(&resRelPerfAccumulator), readHRHPickupSampler(&readPerfHRHPickupAccumulator),
      readReaderThreadPickupSampler(&readPerfReaderThreadPickupAccumulator),
      mgmtSampler(&mgmtClientReqPerfAccumulator, kLongMgmtMessage, kHostRequestLimitUs, 0)
{
}

HostRequest::~HostRequest()
{
    // Releasing here also stops the copy's sampler.
    if (contigWindow.held()) {
        contigWindow.release();
    }
    IXO_ASSERT("no contiguous store", !contigWindow.held());
    // The kernel still moves a read's data that awaits its resource release.
    IXO_ASSERT("!isResRel()", !isResRel());
}

void HostRequest::protoResponse()
{
    reportMalformed("protoResponse", this);
    flags |= ABORT;
    // Without LAST the object stays alive, marked ABORT; with it, the caller must not touch the
    // request after this call.
    if ((flags & LAST) != 0) {
        delete this;
    }
}

// Only reports: unlike the other two, it neither sets ABORT nor deletes the request.
void HostRequest::protoFastPathResponse(bool) { reportMalformed("protoFastPathResponse", this); }

void HostRequest::protoRelease()
{
    reportMalformed("protoRelease", this);
    flags |= ABORT;
    // Deletes whether or not LAST is set, so the request is gone when this returns.
    delete this;
}

// Covers the per-LUN samplers only; the others feed accumulators that are not split by LUN.
void HostRequest::setSamplerLun(UINT32 samplerLun)
{
    writeSampler1.setLun(samplerLun);
    unmapSampler1.setLun(samplerLun);
    atsSampler1.setLun(samplerLun);
    readSampler.setLun(samplerLun);
}

void HostRequest::warnIfInStandby() { HRManager::GetInstance()->warnIfInStandby(); }
