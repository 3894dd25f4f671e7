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

    // The status admission would refuse a data request with now:
    // DiskNotReady without a loaded pack, the LUN and range test,
    // ReadOnlyMode for a change while changes are refused, InternalError
    // above MAX_INTERNAL_IO or for an unmap or write-same longer than one
    // store covers. Success when it would admit it.
    StatusCode admissionStatus() const;
    // Whether a transport tells the host of a writer's success before its
    // write-back: admission would take it now and no mode asks for the
    // write-back first (synchronous, host write throttling, forced
    // synchronous, one-at-a-time, forced one-at-a-time).
    bool mayAcknowledgeEarly() const;
    // Admits the request: false when it is refused, with status set (the
    // caller then answers and releases it); true when it now belongs to the
    // request manager and will be answered through putResponse.
    bool putRequest();
    // A store of the journal's pool over a host write's data, in place in
    // the journal buffer the kernel filled. The buffer's `dataLen` bytes
    // must lie in the journal's buffer area and hold `blocks` blocks: else
    // the kernel broke the channel, a fatal report.
    static DataStore* createHostWriteStore(unsigned char* buffer, UINT64 dataLen, UINT64 blocks);
    // Hands a host write's journal buffer back to the kernel when the write
    // is not carried out. Before a pack's journal has its buffer area set up
    // no descriptor can be marked, and the buffer is left as it is.
    static void giveBackHostWriteBuffer(unsigned char* buffer, UINT64 dataLen);
    // The zeros of an unmap or write-same of `blocks` blocks (1 or more,
    // as admission bounds them).
    static DataStore* createHostTrimStore(UINT64 blocks, bool writeSame);
    // After putRequest refused a writer: stops its back-end sample and
    // drops its write, its replay tag given back and its store released
    // (a journal buffer then goes back to the kernel), also when the host
    // was told of it early (RESP); only a told write refused as the pack
    // unloads keeps its tag and buffer for the next start's replay. True
    // when the host is still to be answered.
    bool dropRefusedWriter();
    // Lets go of a read's range in the host-data cache after its answer,
    // from whichever thread answers or releases it; none held is no-op.
    void unlockHostRange(bool evict);
    // Admits a management request for the management thread; false only
    // when it is too long.
    bool putMgmtRequest();
    // Queues an admitted request on the handler of its LUN group.
    void stageReq();
    // Warns (at most once a minute) of a request completed in standby.
    void warnIfInStandby();

    bool isUnmapOrWriteSame() const { return (flags & (UNMAP | WRITESAME)) != 0; }

    // The LUN whose accumulators the per-LUN samplers feed; the transport
    // sets it with the request's LUN before starting them.
    void setSamplerLun(UINT32 samplerLun);

    // Stop the samplers of a host write, read, back-end write and resource
    // release (the statistics of the request manager).
    void stopHostWriteSample();
    void stopHostReadSample();
    void stopBackendWriteSample();
    void stopResRelSample();
    // Of a writer: the unmap back-end sampler for an unmap or write-same,
    // else the back-end write sample; and the unmap sampler, else the host
    // write sample.
    void stopWriterBackendSample();
    void stopWriterHostSample();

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
