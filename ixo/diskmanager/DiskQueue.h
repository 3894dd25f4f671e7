// The I/O queue of one disk slot: the request record that every disk request
// travels in, the queue that orders the records and the slot's request loop
// that carries them out one at a time through the drive access functions,
// padding scatter-gather transfers to whole native sectors and throttling
// writes. Reads, writes and flushes may go to the kernel asynchronously; the
// slot's completion thread then matches the kernel's completion messages to
// the submitted records and completes them.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>

#include "abi/diskRawPacket.h"
#include "ixo/foundation/DataAccumulator.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "platform/vx/vxTypes.h"

class DiskSGL;
class LightweightSemaphore;
class Mutex;

using zelko::abi::DiskInterfaceReturnCode;
using zelko::abi::DiskIOSeqno;
using zelko::abi::DiskQueueId;

// One disk request. The submitter owns the record and keeps it alive until
// its completion callback has run; while queued it is linked into the list.
struct __DiskQReqStruct {
    enum Command : UINT8 {
        WRITE = 1,
        READ = 2,
        WRITE_SGL = 3,
        READ_SGL = 4,
        ABORT = 5,
        FLUSH = 6,
        SPINUP = 7,
        RESET = 8,
        UNMAP = 9,
    };

    // Every field zero, then the defaults of a record that has not been
    // handled yet.
    __DiskQReqStruct();

    bool IsRead() const { return command == READ || command == READ_SGL; }
    bool IsWrite() const { return command == WRITE || command == WRITE_SGL; }

    __DiskQReqStruct* next; // towards the top (served earlier)
    __DiskQReqStruct* prev; // towards the bottom (served later)
    UINT8 command;
    StatusCode flags;
    UINT64 DLBA;
    UINT32 size;
    // The data buffer, or the DiskSGL of READ_SGL and WRITE_SGL.
    void* buffer;
    UINT16 pieceIndex;
    UINT16 pieceCount;
    UINT64 submitTicks;
    UINT64 sataDrvTimebase;
    UINT16 retries;
    UINT32 maxTimeOut;
    LightweightSemaphore* myCountSem;
    int myThreadID;
    QV_ATOMIC32 ioNum;
    DiskIOSeqno seqno;
    DiskQueueId queueId;
    void (*dqrs_callback)(__DiskQReqStruct*);
    void (*timeoutNotify)(const __DiskQReqStruct*);
};

// The default completion: wakes the single waiting task (event 2) or counts
// the record's batch down (event 4 to its owner at zero).
void dqrs_default_callback(__DiskQReqStruct* pdqrs);

class DiskQueue {
public:
    static constexpr UINT16 kSlotCount = 6;
    // Time-out in seconds a request hands to the drive unless its submitter
    // chooses another.
    static constexpr UINT32 MAX_DM_IO_TIMEOUT = 20;
    // The most records in flight for which a sequence number is granted.
    static constexpr UINT32 kMaxAsyncInFlight = 30;
    static constexpr UINT32 kNativeSectorBytes = 4096;
    // The core a slot's request and completion threads are bound to.
    static constexpr int kSlotCores[kSlotCount] = {1, 2, 3, 3, 2, 1};

    // Task events.
    static constexpr int kEventSingleDone = 2;
    static constexpr int kEventBatchDone = 4;
    static constexpr int kEventWork = 5;

    // The key of one asynchronous submission.
    struct SubmittedIOId {
        DiskQueueId queueId;
        DiskIOSeqno seqno;

        bool operator<(const SubmittedIOId& other) const
        {
            const INT32 a = static_cast<INT32>(queueId);
            const INT32 b = static_cast<INT32>(other.queueId);
            return a != b ? a < b : seqno < other.seqno;
        }
    };

    // One I/O the kernel has accepted, or is being given, and whose
    // completion message has not been handled yet.
    struct SubmittedIO {
        DiskQueue* queue;
        __DiskQReqStruct* request;
        DiskInterfaceReturnCode sio_status;
        UINT64 submitTime;

        // Records the final code and completes the request, its callback
        // running once; the caller holds the queue mutex.
        void complete(DiskInterfaceReturnCode c);
    };

    using SubmittedIOMap = std::map<SubmittedIOId, SubmittedIO, std::less<SubmittedIOId>,
                                    SlabSTLAllocator<std::pair<const SubmittedIOId, SubmittedIO>>>;

    // The slot's completion thread ("tDQCmp" slot).
    struct CompleteThread {
        DiskQueue* queue;
        int tid;
        volatile bool exitRequested;

        void createThread();
        void mainLoop();
    };

    explicit DiskQueue(UINT16 slot);
    ~DiskQueue();
    DiskQueue(const DiskQueue&) = delete;
    DiskQueue& operator=(const DiskQueue&) = delete;

    // The queue of a slot while it exists (null otherwise or for a slot
    // above 5): the console commands reach the queues through it.
    static DiskQueue* ForSlot(unsigned long slot);

    // Resets the queue for a newly brought-up disk served by `requestThread`.
    void Initialize(int requestThread);
    // The disk's native sector in 512-byte sectors: 1 or 8; false for any
    // other size, which the queue cannot serve.
    [[nodiscard]] bool InitialiseAlignment(UINT16 sectorsPerDiskSector);

    // Queues the record and waits until its callback (the default one, which
    // wakes the caller) has run (true, the outcome in `flags`); a refusal is
    // false with `flags` DiskNotPresent and no callback. `readFlag` is 1 for
    // reads.
    [[nodiscard]] bool PushToQ(int readFlag, __DiskQReqStruct* pdqrs);
    // Queues the record and returns at once (true), its callback running once
    // when the record has been carried out or purged; a refusal (false,
    // `flags` DiskNotPresent, the queue stopping) runs no callback.
    [[nodiscard]] bool PushToQNoWait(int readFlag, __DiskQReqStruct* pdqrs);

    // The request loop of the slot's request thread; returns after Shutdown.
    // Each record's callback runs once, here for a synchronous command and on
    // the completion thread for one the kernel took asynchronously.
    void DoRequestLoop();
    // Stops the loop and waits until it has drained (every queued record
    // carried out synchronously, its callback run) and nothing is in flight.
    void Shutdown();

    INT32 GetDiskQueueDepth() const;
    UINT32 GetDiskQueueMaxDepth();
    void GetTotalDiskBusyTiming(UINT64& total);
    UINT32 GetDiskBusyPercentage();
    int PerfInfo(std::ostream& os, bool brief, bool reset);

    // The asynchronous side.
    void LoadDiskPack();
    void UnloadDiskPack();
    // Fails every submitted I/O with DiskNotPresent after a disk removal, each
    // callback running once.
    void RemoveAsyncIOs();
    // A sequence number for the record, registered as submitted; 0 when the
    // record is to be carried out synchronously.
    DiskIOSeqno GetNewIOSeqno(__DiskQReqStruct* pdqrs);
    // The kernel's answer (or an immediate refusal) for a submitted I/O: a
    // known I/O completes, its callback running once; one no longer known
    // (its disk removed) is dropped; a time-out notice leaves the I/O pending,
    // its callback still to come.
    void AsyncIOMessage(DiskQueueId queueId, DiskIOSeqno seqno, DiskInterfaceReturnCode code);
    // Turns a kernel disk code into the record's `flags`.
    void DiskErrHandler(__DiskQReqStruct* pdqrs, INT32 code);
    // An overdue asynchronous I/O: power-cycles the slot; the I/O stays
    // pending and its callback has not run.
    void defaultTimeoutNotify(const __DiskQReqStruct* pdqrs);
    // Power-cycles the slot; deferred while the caller holds the queue mutex.
    void PowerCycleSlot();

    UINT16 GetSlot() const { return slot; }

    // Settings and counters that the console commands, the disk manager's
    // dump and the write journal's spill reach directly; written without a
    // lock, read as they stand.
    UINT32 writeRateLimit = 0; // MiB/s, 0 = no limit
    UINT32 readSGLErrorFrequency = 0;
    UINT32 writeSGLErrorFrequency = 0;
    UINT32 flushErrorFrequency = 0;
    UINT64 misalignedReads = 0;
    UINT64 misalignedWrites = 0;

    PerfAccumulator syncReadSGTimings;
    PerfAccumulator syncWriteSGTimings;
    PerfAccumulator syncFlushTimings;
    PerfAccumulator asyncReadSGTimings;
    PerfAccumulator asyncWriteSGTimings;
    PerfAccumulator asyncFlushTimings;
    DataAccumulator seekDistances;
    DataAccumulator readSizes;
    DataAccumulator writeSizes;
    LinearAccumulator prioritySkipDistances{1};
    LinearAccumulator sizeOnAdd{1};
    LinearAccumulator inflightOnSubmit{1};
    LinearAccumulator writeAlignmentBits{1};
    LinearAccumulator writesBetweenFlushes{1};
    LinearAccumulator j2SpillIOCounts{1};

private:
    // Queue order and the loop.
    // Called with the queue mutex held.
    void AddToQBottom(__DiskQReqStruct* pdqrs, int readFlag);
    // Called with the queue mutex held.
    bool Overtakes(const __DiskQReqStruct* r, int readFlag) const;
    // Called with the queue mutex held.
    bool PassesNext(const __DiskQReqStruct* r, int readFlag, const __DiskQReqStruct* q) const;
    // Places R ahead of the bottom record and of the records it passes.
    // Called with the queue mutex held.
    void InsertAhead(__DiskQReqStruct* r, int readFlag);
    __DiskQReqStruct* pPopFromQ();
    // Returns once work is queued or the loop is asked to stop.
    void AwaitWork();
    void PostProcessRequest(__DiskQReqStruct* pdqrs);
    // Fails every queued record DM_DeviceTimeoutFlush, each callback running
    // once. Called with the queue mutex held.
    void purgeQ();
    void MaybeEndBusy();
    // Called with the queue mutex held.
    void EndBusyLocked();
    void CompleteSynchronous(__DiskQReqStruct* pdqrs);
    void Drain();
    UINT64 ReferenceLBA(const __DiskQReqStruct* e) const;

    // Carrying out one record: true on success, false with the failure in
    // `flags`; either way the caller runs the callback, unless `async` comes
    // back set, when the completion thread does (also for a submission the
    // kernel refused at once).
    bool HandleRequest(__DiskQReqStruct* pdqrs, bool allowAsync, bool& async);
    bool DoReadOrWrite(__DiskQReqStruct* pdqrs);
    bool DoScatterGather(__DiskQReqStruct* pdqrs, bool allowAsync, bool& async);
    bool DoFlush(__DiskQReqStruct* pdqrs, bool allowAsync, bool& async);
    bool DoSpinUp(__DiskQReqStruct* pdqrs);
    bool DoReset(__DiskQReqStruct* pdqrs);
    bool DoUnmap(__DiskQReqStruct* pdqrs);
    // The common statistics and checks of the four transfers; false when the
    // slot's device is not open.
    bool BeginTransfer(__DiskQReqStruct* pdqrs);
    void LimitWriteRate(UINT32 sectors);
    INT32 SimulateTimeout(INT32 result, bool sgl);
    bool InjectError(UINT32 frequency) const;
    void TraceSizes(const __DiskQReqStruct* pdqrs) const;
    void FreeAlignment();

    // The asynchronous side's helpers. The two with the mutex held take it
    // themselves; their callers run the deferred power cycle afterwards.
    void HandleAsyncIOMessage(DiskQueueId queueId, DiskIOSeqno seqno, DiskInterfaceReturnCode code);
    void FailSubmittedIOs();
    void RecordAsyncTiming(const __DiskQReqStruct* r, DiskInterfaceReturnCode c, UINT64 us);
    void ChannelFailed(__DiskQReqStruct* pdqrs, UINT32 ioNum);
    // The power cycle a holder of the mutex asked for, once it is let go.
    void RunDeferredPowerCycle();

    // Padding of one scatter-gather transfer to whole native sectors.
    struct Alignment {
        UINT32 head = 0; // sectors in front
        UINT32 tail = 0; // sectors behind
        UINT64 lba = 0;
        UINT32 count = 0;
        bool padded() const { return head != 0 || tail != 0; }
    };
    Alignment AlignmentFor(const __DiskQReqStruct* pdqrs) const;
    // Builds the list to send; for writes reads the padding sectors first.
    // Returns the packet to send, or null with `result` set when a padding
    // read failed.
    zelko::abi::DiskSglPacket* PadRequest(__DiskQReqStruct* pdqrs, const Alignment& a, INT32& result);
    void UnpadRequest(__DiskQReqStruct* pdqrs, const Alignment& a, INT32 result);

    const UINT16 slot;
    Mutex* mQueueMutex;

    __DiskQReqStruct* top = nullptr;
    __DiskQReqStruct* bottom = nullptr;
    INT32 length = 0;
    UINT32 maxLength = 0;
    UINT64 bottomSubmitTicks = 0;
    UINT64 lastPoppedLBA = 0;
    UINT64 prevEndLBA = 0;
    QV_ATOMIC32 inFlightIOs = 0;
    QV_ATOMIC32 ioNumCounter = 0;
    volatile bool stopRequested = false;
    bool shuttingDown = false;
    int requestThread = 0;

    // The next sequence number to grant; the first is 1.
    QV_ATOMIC64 next_IO_seqno = 1;
    SubmittedIOMap submittedIOs;
    CompleteThread completeThread;
    SEM_ID completeThreadExited = nullptr;
    std::atomic<bool> powerCyclePending{false};

    UINT64 rateWindowEnd = 0;
    UINT64 rateWindowSectors = 0;
    UINT32 writesSinceFlush = 0;

    UINT16 mSectorsPerDiskSector = 0;
    char* alignedHeadBuffer = nullptr;
    char* alignedTailBuffer = nullptr;
    DiskSGL* localSGL = nullptr;

    UINT64 mTotalBusyFastTicks = 0;
    UINT64 mTotalBusyFastTicksAtLastSample = 0;
    UINT64 mFastTicksAtLastSample = 0;
    std::optional<UINT64> mFastTicksWhenDiskLastWentBusy;
};

// The queue's own trace switches (group "dm"): a line for each request
// carried out, and the padding to native sectors.
extern Trace DMsizesTrace;
extern Trace DMalignTrace;

// Waking a sleeping thread costs its waker and itself tens of microseconds
// on a host, far more than the hand-over the wait is for: a waiter that
// expects its event soon looks for `done()` for up to 150 us first, leaving
// the core to its other tasks between looks. True once done() holds.
bool pollBriefly(const std::function<bool()>& done);

// Takes `gives` gives of the owner's semaphore, the completions of records
// it queued: looked for briefly (pollBriefly) before the owner sleeps.
// Gives made before the take wake nobody.
void takeCompletions(LightweightSemaphore& semaphore, UINT32 gives);

// Entry of a slot's completion thread; `arg` is its DiskQueue::CompleteThread.
int completeThreadFunc(int arg);

// Each map node is one 48-byte slab object.
static_assert(sizeof(std::_Rb_tree_node<std::pair<const DiskQueue::SubmittedIOId, DiskQueue::SubmittedIO>>) == 48);
static_assert(STLSlabSizes::Contains<48>);
