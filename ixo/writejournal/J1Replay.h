// The write journal's replay tags: one 44-byte record in journal memory per
// journalled host write, saying which range it covers, where its data lies
// in the J1 buffer region, in which order it came and how far it has got.
// J1Replay owns the partition: it lays the tags out, hands a free tag to
// each incoming write, counts the J1 buffers the tags hold per pool,
// flushes the disks' write caches when the executed buffers pass their
// threshold and gives the executed tags back in allocation order, and at
// pack load replays what a power loss left.
//
// Locks: tagListLock ("J1RTagListLock", taken at code-path priority 116)
// guards the allocated list and the flush's retirement; tagCacheLock
// ("J1RTagCacheLock") the free list, numFree and tagNum. tagListLock may
// be held while tagCacheLock is taken, never the other way round.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>

#include "ixo/diskpack/DiskPackId.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/writejournal/J1ReplayLayout.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;

// The smallest J1 buffer region the cache accepts.
constexpr unsigned long J1_FLUSH_THRESHOLD = 100UL * 1024 * 1024;

class J1Replay {
public:
    // The flush of every disk's write cache that makes executed tags safe.
    using DiskFlush = std::function<StatusCode()>;

    // One J1 buffer pool's sizes, threshold and counts of the buffers its
    // tags hold; the counts change atomically without a lock.
    struct BufferPool {
        UINT32 totalBuffers;
        UINT32 bufSectors;
        QV_ATOMIC32 flushPercent = 0;
        QV_ATOMIC32 flushThreshold = 0;
        // Of EXECUTED tags; of PENDING or TESTING ones; of FLUSHED ones not yet freed.
        QV_ATOMIC32 executed = 0;
        QV_ATOMIC32 pending = 0;
        QV_ATOMIC32 flushed = 0;

        void reset(UINT32 percent);
        // A percent outside 1 to 100 is ignored.
        void setFlushPercent(unsigned long percent);
        bool full() const;
    };

    static J1Replay* GetInstance();
    // The process's cache is GetInstance's, flushing the pack's disks; tests
    // and benchmarks make their own over partitions of their own.
    explicit J1Replay(DiskFlush flush);
    J1Replay(const J1Replay&) = delete;
    J1Replay& operator=(const J1Replay&) = delete;

    // --- The cache (J1Replay.cpp) ---
    // Looks for journalled writes left in the partition; always Success.
    StatusCode Initialize(void* partition);
    // Lays every tag that fits in `size` bytes out FREE (at most
    // MAX_REPLAY_TAGS) and writes J1_REPLAY_MAGIC last. j1Size is the J1
    // buffer region's size, at least J1_FLUSH_THRESHOLD.
    void setupTagCache(unsigned long size, unsigned long j1Size);
    // Takes a tag for a host write, unmap, COMPARE AND WRITE or EXTENDED
    // COPY; waits while no tag is free. The tag is PENDING (TESTING for ATS
    // and XCOPY) with all its fields written before its state.
    J1ReplayTag* allocateTag(ClientRequest& request);
    void setTagState(J1ReplayTag& tag, J1ReplayTag::ReplayTagState state);
    // Gives back a PENDING or TESTING tag whose write will not be executed
    // through the journal.
    void abortTag(J1ReplayTag& tag);
    void freeTag(J1ReplayTag& tag);
    // The next IO order; the caller holds tagCacheLock.
    UINT32 getSequenceNum();

    // --- Flushing (J1ReplayFlush.cpp) ---
    void accountForExecutedJ1Space(const J1ReplayTag& tag);
    // Flushes the disks' write caches when a pool's executed buffers reach
    // its threshold (always with ignoreFullness), then retires the EXECUTED
    // tags the flush covered, in allocation order. A failed flush retires
    // nothing and is returned; the next call tries again. A forced flush
    // that finds another running waits for it, then flushes.
    StatusCode flushIfNeeded(bool ignoreFullness, bool ignoreFrequency);
    // The disk flush; a disk that is not present is no failure, its cache
    // went with it.
    [[nodiscard]] StatusCode flushDisks();
    // True when no journalled write remains.
    bool isClean(bool verbose) const;
    void setBulkFlushThreshold(unsigned long percent) { bulk.setFlushPercent(percent); }
    void setTransFlushThreshold(unsigned long percent) { trans.setFlushPercent(percent); }
    bool delayedEvictionEnabled() const { return delayedEviction.load(); }
    void setDelayedEviction(bool on) { delayedEviction.store(on); }

    // --- The replay at pack load (J1ReplayStart.cpp) ---
    void replay(void* tagCache, unsigned long size, unsigned long j1Size, DiskPackId packId, void* j1Start);
    // The replay's bounds: the first records the partition and the J1 buffer
    // region's base (once per process); the last lets isClean and the dump
    // read the tags.
    void beginReplay(void* partition, void* j1Base);
    void endReplay() { replayDone.store(true); }
    void addTagToReplayList(unsigned long index);
    void writeTag(J1ReplayTag* tag, bool unmap);

    // --- Diagnostics (J1ReplayDiags.cpp) ---
    void Dump(std::ostream& out, bool);
    void J1PerfInfo(std::ostream& out, bool summary, bool reset);

    // --- Queries ---
    J1ReplayHeader* header() const { return tagCache; }
    J1ReplayTag* tagAt(unsigned long index) const { return reinterpret_cast<J1ReplayTag*>(tagCache + 1) + index; }
    // The header's numTags, bounded: memory read back is not trusted.
    UINT32 validNumTags() const;
    UINT32 getNumFree() const;
    UINT32 allocatedListLength() const;
    // Null when the list is empty.
    J1ReplayTag* allocatedListHead() const;
    bool isReplayDone() const { return replayDone.load(); }
    bool isDirtyAtBoot() const { return dirtyAtBoot; }
    UINT64 getTotalExecutedIo() { return qvAtomicGet64(&totalExecutedIo); }
    const BufferPool& bulkPool() const { return bulk; }
    const BufferPool& transPool() const { return trans; }

    // Read by the host transports for their flush traces; not changed here.
    INT32 executedSpace = 0;

private:
    // The allocated tags in allocation order, linked by index beside the
    // partition: appended at the end, retired from the head, aborted
    // anywhere, each in constant time.
    class AllocatedList {
    public:
        AllocatedList();
        bool empty() const { return mHead == kEnd; }
        UINT32 size() const { return mSize; }
        UINT32 front() const { return mHead; }
        void push_back(UINT32 index);
        // The index must be on the list.
        void erase(UINT32 index);

    private:
        static constexpr UINT16 kEnd = 0xFFFF;
        UINT16 mNext[MAX_REPLAY_TAGS];
        UINT16 mPrev[MAX_REPLAY_TAGS];
        UINT16 mHead = kEnd;
        UINT16 mTail = kEnd;
        UINT32 mSize = 0;
    };

    // tagListLock at code-path priority 116 for a scope, let go of and
    // taken again around a wait.
    class TagListHold {
    public:
        explicit TagListHold(LockObject& target) : mLock(target) { lock(); }
        ~TagListHold() { unlock(); }
        TagListHold(const TagListHold&) = delete;
        TagListHold& operator=(const TagListHold&) = delete;
        void lock();
        void unlock();

    private:
        LockObject& mLock;
        int mPriority = 0;
    };

    UINT32 indexOf(const J1ReplayTag& tag) const;
    BufferPool& poolOf(const J1ReplayTag& tag) { return tag.isBulk() ? bulk : trans; }
    // With tagListLock held: pops a free tag and gives it the next order
    // and its place at the end of the allocated list; null while none is
    // free or the order would stretch the live tags past kMaxLiveOrderSpan.
    J1ReplayTag* takeFreeTag();
    // With tagListLock held.
    void addTagToAllocatedList(J1ReplayTag& tag);
    void fillTag(J1ReplayTag& tag, ClientRequest& request);
    // With tagListLock held: EXECUTED -> FLUSHED -> FREE, from the head.
    void retireHead(J1ReplayTag& tag);
    void retireWithoutFlush();
    StatusCode retireAfterFlush(bool ignoreFullness, bool ignoreFrequency);
    // Retires the EXECUTED head tags the flush that started at
    // lastFlushTime covered.
    void retireFlushed();
    void traceFlushStart(bool ignoreFullness, bool ignoreFrequency);
    bool anyJournalledWrite() const;

    DiskFlush diskFlush;
    BufferPool bulk{TOTAL_BULK_BUFFERS, bulkBufSectors};
    BufferPool trans{TOTAL_TRANS_BUFFERS, transBufSectors};
    QV_ATOMIC64 totalExecutedIo = 0;
    J1ReplayHeader* tagCache = nullptr;
    // Linked through the tags' next fields, ascending IO order.
    J1ReplayTag* replayList = nullptr;
    // Last freed first.
    J1ReplayTag* freeList = nullptr;
    UINT32 numFree = 0;
    std::atomic<bool> replayDone{false};
    bool dirtyAtBoot = true;
    UINT32 lastFlushTime = 0;
    std::atomic<bool> delayedEviction{true};
    // Set while a flush runs, under tagListLock; kept across the disk flush.
    bool flushInProgress = false;
    PerfAccumulator flushTimings;
    PerfAccumulator allocationTimings;
    UINT8* j1Start = nullptr;
    AllocatedList allocatedList;
    UINT32 tagNum = 0;
    mutable LockObject tagCacheLock{"J1RTagCacheLock", 76};
    mutable LockObject tagListLock{"J1RTagListLock", 75};
    // One cluster of zeros for replayed unmaps.
    UINT8* pReservedMemPoolBuf = nullptr;
};

// "FREE" to "FLUSHED", "UNKNOWN" for any other value.
std::ostream& operator<<(std::ostream& os, const J1ReplayTag::ReplayTagState& state);
// The tag in ten lines.
std::ostream& operator<<(std::ostream& os, const J1ReplayTag& tag);
