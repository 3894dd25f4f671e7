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

class HostLbaTracker;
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
};
