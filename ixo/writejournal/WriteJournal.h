// The write journal: the entry of host writes into the first journal (J1).
// It holds what the journal needs across its parts: the replay area in
// journal memory, the J1 data region "/SHJ1" and the journal memory pool
// over it (set at pack load), the host-data cache, the synchronous-
// completion state, its trace switches and its statistics.
#pragma once

#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;
class HostLbaTracker;
class PostWriteElem;
class WJMemoryPool;

// Group "j1".
extern Trace WJTraceVRBHJournal;
extern Trace WJTraceVRBMJournal;
extern Trace WJTraceVRBLJournal;
extern Trace WJTraceVRBLInfo;
extern Trace WJTraceError;

class WriteJournal {
public:
    // Bytes of the J1PARTITIONID partition, the replay area.
    static constexpr UINT32 kJ1TagAreaSize = 0x40200;
    // At most one synchronous full drain starts per this many microseconds.
    static constexpr UINT64 kFullDrainIntervalUs = 500000;
    // An EXTENDED COPY whose range the cache could not trim to the request;
    // the status texts give it no name.
    static constexpr StatusCode::Code kXcopyTrimRefused = static_cast<StatusCode::Code>(0xB12);

    static WriteJournal* GetInstance();
    WriteJournal(const WriteJournal&) = delete;
    WriteJournal& operator=(const WriteJournal&) = delete;

    // At start-up, after the NVRAM service: the synchronous-completion
    // state cleared, the replay area found and the replay-tag cache
    // initialised over it. InitFailed when the partition is missing.
    StatusCode Initialize();
    // At pack load, after the tag streams' own: "/SHJ1" mapped, the memory
    // pool built over it, the tag-stream header reset for this pack.
    // Success or InitFailed.
    StatusCode LoadDiskPack();
    // At pack load, once the metadata has loaded: the replay of what J1
    // still holds, then the buffer area and the trim buffer made ready.
    // WriteError when a replayed write or its flush failed: the journal is
    // kept for the next start and the pack does not load.
    StatusCode LoadDiskPack2();

    // ---- host requests into the journal (host request handler threads) ----
    // A host write whose data the transport placed in a J1 buffer and whose
    // replay tag it took: into the host-data cache and the LUN's tag
    // streams. Success: the journal owns the write and the host is answered
    // when its last tag is released (or was already, RESP). Otherwise the
    // replay tag is released, the status is in the request and the caller
    // answers the host with it.
    StatusCode ProcessHostWrite(ClientRequest& request);
    // The same for an unmap, whose write store is a trim store.
    StatusCode ProcessHostTrim(ClientRequest& request);
    // An EXTENDED COPY: parsed, its ranges locked and handed to the copy
    // manager, which answers the host (Success). Otherwise nothing is held,
    // the status is in the request, and the caller releases the replay tag
    // and answers the host.
    StatusCode ProcessHostXcopy(ClientRequest& request);
    // The synchronous-completion rule at the end of a journalled write or
    // unmap (synchronous: the host still waits): while such writes come in,
    // one of them waits for J1 to empty at most once per full-drain interval.
    void CompleteWriteProcessing(bool synchronous);

    // ---- the drains' hand-over to the write workers and back ----
    // A drain thread's request for work: fills myPacket from the first busy
    // LUN list of the kind (waits until there is one); always Success.
    StatusCode PostWriteRequest(PostWriteElem& myPacket, bool transIO);
    // A write worker's completion of a written-back element: the ranges
    // dropped from the cache, the worker's interlock pieces released (with
    // unlockWriteWorkerInterlock), the tags released, the disks flushed once
    // J1 is empty. Success or the cache invalidation's first error.
    StatusCode PostWriteComplete(PostWriteElem& pwe, bool unlockWriteWorkerInterlock);
    // Whether PostWriteComplete keeps the element's data and tags and sends
    // it round again: its write-back failed in a way another attempt may
    // overcome, and either not only for lack of space or a host was told
    // one of its writes is done. An element that failed only for lack of
    // space and whose hosts all still wait completes: they are told
    // OutOfSpace.
    static bool WritesAgain(const PostWriteElem& pwe);

    // A write the host still waits for has come in since the last full
    // drain; the drains then drain without waiting to coalesce.
    bool pendingSyncCompletion = false;
    // Time-base ticks of the last full drain, and the interval between two.
    UINT64 lastFullDrain = 0;
    UINT64 fullDrainInterval = 0;

    // The replay area: the J1PARTITIONID partition, and its size.
    UINT8* pJ1ReplayArea = nullptr;
    UINT32 j1TagSize = 0;
    // The J1 data region "/SHJ1", from pack load.
    UINT8* pJ1DataBase = nullptr;
    UINT32 j1DataSize = 0;
    // Over the J1 data region; built at pack load.
    WJMemoryPool* pJ1MemoryPool = nullptr;
    // The system manager's host LBA tracker, taken at pack load.
    HostLbaTracker* pHostLbaCache = nullptr;

    // Microseconds each synchronous full drain took.
    PerfAccumulator j1FlushPerfAccumulator;
    // Microseconds each cache insertion of a write or unmap took.
    PerfAccumulator writeAddRangePerfAccumulator;
    // Allocated J1 tags after each journalled write or unmap.
    LinearAccumulator tagsInJ1DataAccumulator{1};
    PerfAccumulator xcopyHRHPerfAccumulator;
    PerfAccumulator xcopyLockRangePerfAccumulator;
    // Declared and reported; fed by the write workers and the copy threads.
    PerfAccumulator postWriteCompleteOnProcAccumulator;
    PerfAccumulator xcopyHRHOnProcAccumulator;

private:
    WriteJournal() = default;

    // A write or unmap from its cache insertion on (resetReadAhead: a write,
    // whose range leaves the read-ahead windows).
    StatusCode journalRequest(ClientRequest& request, bool resetReadAhead);
    // The failure exit: the insertion's reference dropped, the replay tag
    // released, the status stored and returned.
    StatusCode refuse(ClientRequest& request, StatusCode status);
    // An answered write the cache refused, written through the CAT and
    // finished; refused as before when the CAT cannot take it either.
    StatusCode writeThrough(ClientRequest& request, StatusCode refused);
    // ProcessHostXcopy but its timing.
    StatusCode takeXcopy(ClientRequest& request);
};
