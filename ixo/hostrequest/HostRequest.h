// The host request as a transport builds it: the request record, the three
// operations through which the request manager hands a finished request
// back to its transport, a holder of a contiguous copy of the read data and
// the request's timing samplers. Each transport derives its own class and
// keeps the objects in a pool of its own.
#pragma once

#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerLunPerfSampler.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/ClientRequest.h"

// A contiguous copy of a read's data, for a transport whose reply must lie
// in one store.
class ContigWindowAllocator {
public:
    ContigWindowAllocator();
    ContigWindowAllocator(const ContigWindowAllocator&) = delete;
    ContigWindowAllocator& operator=(const ContigWindowAllocator&) = delete;

    // Copies `w` (non-empty) into a new store of the host LBA tracker's
    // pool rounded up to whole clusters, and makes `w` view the copy.
    void acquire(DataWindow* w);
    // Drops the copy; one must be held.
    void release();
    bool held() const { return store != nullptr; }

    DataStore* store = nullptr;
    DataWindow window;
    // The time from acquire to release.
    ManualPerfSamplerForcedGeneric<PerfAccumulator> sampler;
};

class HostRequest : public ClientRequest {
public:
    using PlainSampler = ManualPerfSamplerForcedGeneric<PerfAccumulator>;
    using LimitSampler = ManualPerfSamplerLimitForcedGeneric<PerfAccumulator>;

    // The argument is not used.
    explicit HostRequest(bool unused = false);
    HostRequest(const HostRequest&) = delete;
    HostRequest& operator=(const HostRequest&) = delete;
    virtual ~HostRequest();

    // Sends the response of a finished request to the host.
    virtual void protoResponse();
    // Sends it on the fast path's response ring.
    virtual void protoFastPathResponse(bool fastPath);
    // Gives back what a held request kept after its response.
    virtual void protoRelease();

    // Admits the request: false when it is refused, with status set (the
    // caller then answers and releases it); true when it now belongs to the
    // request manager and will be answered through putResponse.
    bool putRequest();
    // Admits a management request for the management thread; false only
    // when it is too long.
    bool putMgmtRequest();
    // Queues an admitted request on the handler of its LUN group.
    void stageReq();
    // Warns (at most once a minute) of a request completed in standby.
    void warnIfInStandby();

    // The LUN whose accumulators the per-LUN samplers feed; the transport
    // sets it with the request's LUN before starting them.
    void setSamplerLun(UINT32 samplerLun);

    // Stop the samplers of a host write, read, back-end write and resource
    // release (the statistics of the request manager).
    void stopHostWriteSample();
    void stopHostReadSample();
    void stopBackendWriteSample();
    void stopResRelSample();

    ContigWindowAllocator contigWindow;
    // Write, receipt to host response.
    PerLunManualPerfSamplerLimitForced writeSampler1;
    // Write, receipt to disk.
    PlainSampler writeSampler2;
    PerLunManualPerfSamplerForced unmapSampler1;
    PlainSampler unmapSampler2;
    PlainSampler xcopySampler1;
    PlainSampler xcopySampler2;
    PerLunManualPerfSamplerForced atsSampler1;
    // Read, receipt to host response.
    PerLunManualPerfSamplerLimitForced readSampler;
    // Resource release.
    PlainSampler resRelSampler;
    // Read, receipt to the handler's pickup.
    PlainSampler readHRHPickupSampler;
    // Read, receipt to the reader thread's pickup.
    PlainSampler readReaderThreadPickupSampler;
    // The time base when the read was queued for the read threads.
    UINT64 queuedTimebase = 0;
    LimitSampler mgmtSampler;
    // The request itself, set just before it is posted: its 4 bytes are the
    // message on the management and handler queues.
    HostRequest* mgmtMessage = nullptr;
};
