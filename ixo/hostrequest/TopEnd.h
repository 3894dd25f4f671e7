// The front end of the storage engine for host I/O: four host request
// handler threads, one per LUN group (LUN & 3), that sort every admitted
// request by kind and answer it, hand it to the write journal or queue it
// on "readQ" for the dispatcher's read threads; the per-group I/O counters;
// the write acknowledgement modes and the developer switches that drop
// requests of one kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>

#include "ixo/foundation/PeriodicDeprioritizer.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/HostStreams.h"
#include "platform/vx/msgQLib.h"

class BitmapBlockUpdatesMonitor;
class ClientRequest;
class HRManager;
class HostLbaTracker;
class HostRequest;
class WriteJournal;

// One entry of "readQ", copied by value: a host read with an all-zero
// element, or a read-ahead alone (no request) with its element.
struct ReadQueueEntry {
    HostRequest* request;
    _readahead_element readahead;
};
static_assert(sizeof(HostRequest*) == 4, "queue messages carry 4-byte pointers");
static_assert(sizeof(ReadQueueEntry) == 52);
static_assert(offsetof(ReadQueueEntry, readahead) == 4);

class TopEnd {
public:
    static constexpr int kHandlerThreads = 4;
    // "readQ"'s capacity; a read-ahead hit is only trusted below it.
    static constexpr int kReadQueueEntries = 100;
    static constexpr UINT32 kHandlerQueueDepth = 1024;
    static constexpr int kHandlerPriority = 115;
    // Requests of at most this many blocks are transactional I/O.
    static constexpr UINT32 kTransactionalBlocks = 64;
    // The read-ahead cut-off at start, in blocks.
    static constexpr UINT32 kDefaultReadaheadCutoff = 8;

    // The worker pools of the handler threads and of the dispatcher's
    // mobile allocation threads (TopEndThreadPool.h).
    template <class Context>
    class PeriodicDeprioritizeThreadPool;
    template <class Context>
    class PeriodicDeprioritizeMobileRecvThread;

    class HRHThreadState {
    public:
        class MobileHRHThread;

        // Every message to a group's pool names this record.
        struct WorkerContext {
            // What a handler thread keeps for its whole life.
            struct ThreadLocals {
                ThreadLocals();
                PeriodicDeprioritizer deprioritizer;
                TopEnd* topEnd;
            };
            // Nothing is kept across loop turns.
            struct LoopLocals {};
            // The request a message carries.
            using Arguments = HostRequest*;

            // What the group's pool runs for each request.
            void receive(ThreadLocals& threadLocals, LoopLocals& loopLocals, Arguments request);

            HRHThreadState* state = nullptr;
        };

        // Builds the group's pool (one thread on core 0) and starts it.
        StatusCode Initialize(UINT32 group);
        // Stops and deletes the pool, when there is one.
        void Uninitialize(UINT32 group);
        bool Initialized() const { return mPool != nullptr; }

        // Queues an admitted request on the group's handler: sets the
        // request's mgmtMessage to itself and sends {kind 1, this group's
        // worker context, the request}, waiting while the queue is full; a
        // failed send or a group without its pool is an assertion failure.
        void stageRequest(HostRequest& request);
        // The handler the group's thread runs for each request.
        void HostRequestHandlerReceive(WorkerContext::ThreadLocals& threadLocals, WorkerContext::LoopLocals& loopLocals,
                                       HostRequest* request);

        // The requests waiting for the group's thread; 0 without a pool.
        int getCurQueueDepth() const;
        // "Mobile HRH thread state for LUN group <n>:" and the pool's dump.
        void Dump(std::ostream& os) const;

        UINT64 GetBytesRead() const { return bytesRead; }
        UINT64 GetBytesWritten() const { return bytesWritten; }
        UINT64 GetIOReadCount() const { return reads; }
        UINT64 GetIOWriteCount() const { return writes; }
        UINT64 GetTransIOReadCount() const { return transReads; }
        UINT64 GetTransIOWriteCount() const { return transWrites; }
        UINT64 GetBytesUnmapped() const { return bytesUnmapped; }
        UINT64 GetIOUnmapCount() const { return unmaps; }
        UINT64 GetBytesZeroed() const { return bytesZeroed; }
        UINT64 GetIOZeroedCount() const { return zeroings; }
        UINT64 GetBytesXcopy() const { return bytesCopied; }
        UINT64 GetIOXcopyCount() const { return copies; }

        UINT32 lunGroup = 0;
        MobileHRHThread* mPool = nullptr;
        WorkerContext mContext;
        // Written by the group's thread alone, read without locks.
        UINT64 bytesRead = 0;
        UINT64 bytesWritten = 0;
        UINT64 reads = 0;
        UINT64 writes = 0;
        UINT64 transReads = 0;
        UINT64 transWrites = 0;
        UINT64 bytesUnmapped = 0;
        UINT64 unmaps = 0;
        UINT64 bytesZeroed = 0;
        UINT64 zeroings = 0;
        UINT64 bytesCopied = 0;
        UINT64 copies = 0;

    private:
        void zeroCounters();
        // Counted by kind as the handler sorts it.
        void countRead(const ClientRequest& request);
        void countWrite(const ClientRequest& request);
        void countTrim(const ClientRequest& request);
        void countXcopy(const ClientRequest& request);
        // A write refused in read-only mode or dropped by a switch: answered
        // with the status, the work not done, counted by kind.
        bool refusedOrDropped(HostRequest& request);
        void finishUndone(HostRequest& request, StatusCode status);
        // Into the journal, answered here only when the journal refused it.
        void journalWrite(HostRequest& request, const char* kind);
        void handleTrim(HostRequest& request);
        void handleCompareAndWrite(HostRequest& request);
        void handleXcopy(HostRequest& request);
        void handleWrite(HostRequest& request);
        void handleRead(HostRequest& request);
    };

    static TopEnd* GetInstance();
    ~TopEnd();
    TopEnd(const TopEnd&) = delete;
    TopEnd& operator=(const TopEnd&) = delete;

    // Creates "readQ" and starts the four handler threads; the failure of
    // the first group that cannot start, the earlier ones undone.
    StatusCode Initialize();
    // Starts (undoing on a failure) or stops the four groups.
    StatusCode InitializeHandlers();
    void UninitializeHandlers();
    // Takes the host-data cache; reads may be served from now on.
    StatusCode LoadDiskPack();

    // The read path, on the handler threads.
    StatusCode ProcessHostRead(HostRequest* request);
    // Sends one entry, waiting while "readQ" is full.
    void PushToReadQueue(HostRequest* request, _readahead_element& readahead);
    // Waits for one entry; the dispatcher's read threads drain the queue.
    void PopFromReadQueue(HostRequest** request, _readahead_element& readahead);
    // The entries now in "readQ"; 0 before it exists.
    int ReadQueueDepth() const;
    bool ReadQueueReady() const { return mReadQueue != nullptr; }
    // Makes "readQ" unless it exists (Initialize's first step).
    void CreateReadQueue();

    // Finishes a host request: answers it unless it was answered already
    // (HOLD or RESP set), then hands it back to the host request manager.
    // The journal calls it when a request's last J1 tag is released, the
    // handlers for an answered write the journal could not take.
    void ReleaseRequest(ClientRequest& request);

    // ---- write acknowledgement modes ----
    // Requests the transition to synchronous mode (nothing in demo mode,
    // while synchronous or while one is requested).
    void setSynchronous();
    // Leaves synchronous mode at once; a pending request stays pending.
    void clearSynchronous();
    // Performs a pending transition: waits until J1 holds no tag. The
    // transports call it for every write before they stage it.
    void CheckSyncTransitionMode();
    // Whether a host write must be answered only after write-back: the
    // synchronous I/O mode, or a write that changes a partition table or
    // file-system header. The second form empties J1 for such a write.
    bool WriteBackBeforeAnswer(ClientRequest& request);
    bool WriteBackBeforeAnswerEmptyingJ1(ClientRequest& request);

    // Derived states, read without locks (a reader may see a change one
    // request late). Synchronous I/O mode: host write throttling,
    // synchronous or forced synchronous.
    bool SynchronousModeSet() const { return hostWriteThrottling || RawInSynchronousMode || forcedSynchronous; }
    bool OneAtATimeModeSet() const { return OneAtTimeMode || InOneAtATimeFlag; }
    bool AnyWriteModeSet() const { return SynchronousModeSet() || OneAtATimeModeSet(); }
    // Any synchronous flag, a requested transition included.
    bool syncMode() const { return SynchronousModeSet() || InSyncTransition; }

    // The seven mode flags.
    std::atomic<bool> demoMode{false};
    // Synchronous: writes are answered after write-back.
    std::atomic<bool> RawInSynchronousMode{true};
    // A transition to synchronous is pending.
    std::atomic<bool> InSyncTransition{false};
    // One-at-a-time, as the utilisation daemon sets it.
    std::atomic<bool> OneAtTimeMode{false};
    // Forced from the console ("synchronous", "oneatatime").
    std::atomic<bool> forcedSynchronous{false};
    std::atomic<bool> InOneAtATimeFlag{false};
    // The cluster manager's, while its cluster pool is low.
    std::atomic<bool> hostWriteThrottling{false};

    // Write counts, advanced by the dispatcher's write transactions.
    std::atomic<UINT32> throttledSyncWriteCount{0};
    std::atomic<UINT32> syncWriteCount{0};
    std::atomic<UINT32> oneAtATimeWriteCount{0};
    std::atomic<UINT32> postJ1WriteCount{0};

    // Reads ProcessHostRead answered itself; the read-ahead statistics show
    // and clear it.
    std::atomic<UINT32> readsAnswered{0};
    // Reads longer than this many blocks consult and schedule read-ahead.
    std::atomic<UINT32> readaheadCutoff{kDefaultReadaheadCutoff};

    HRHThreadState mThreadStates[kHandlerThreads];
    BitmapBlockUpdatesMonitor* mMonitor = nullptr;
    HRManager* mHRManager = nullptr;
    WriteJournal* mWriteJournal = nullptr;
    MSG_Q_ID mReadQueue = nullptr;
    std::atomic<bool> packLoaded{false};
    HostLbaTracker* mHostLbaCache = nullptr;

private:
    TopEnd();
    // A dropped read is answered with a zeroed buffer: nothing of another
    // request's data reaches the host.
    void fillDroppedRead(HostRequest& request);
    // Answers the read at once with its status (HOLD for DOLOCKS).
    void answerReadNow(HostRequest& request, StatusCode status);
    StatusCode lockForRead(HostRequest& request, UINT32& windowBlocks);
};

// Developer switches that answer requests of one kind with Success without
// doing them; all off at start.
extern std::atomic<bool> dropWrites;
extern std::atomic<bool> dropTrims;
extern std::atomic<bool> dropReads;
extern std::atomic<bool> dropReadsAll;
extern std::atomic<bool> dropXcopys;

// "These are the diags for the TopEnd", the read queue's depth and the four
// groups' dumps.
void TopEndDiags(std::ostream& os);
// The four groups' dumps alone.
void TopEndDumpHandlers(std::ostream& os);
