// The write journal's tag manager: the per-LUN tag streams of journalled
// host writes. It owns the tag-stream partition (a 560-byte header and 4096
// 64-byte records in journal memory), the LUN -> list map, tag set-up, the
// J1-wide counters that set-up, the drains and the dumps share, the two
// drain threads with their wake semaphores and hand-over queues, the instant
// drain that empties J1, and the disk-cache flushes with their recorded
// reasons.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <map>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;
class IOTracker;
class J1TagList;
class PostWriteElem;
class SlabPostWriteElem;
struct J1ReplayTag;

// Group "j1": the tag streams' trace switches.
extern Trace J1TraceVRBHFlow;
extern Trace J1TraceVRBMFlow;
extern Trace J1TraceVRBLFlow;
extern Trace J1TraceVRBHStream;
extern Trace J1TraceVRBMStream;
extern Trace J1TraceVRBLStream;
extern Trace J1TraceVRBLCoalesce;
extern Trace J1TraceVRBLShort;
extern Trace J1TraceVRBHWrite;
extern Trace J1TraceVRBMWrite;
extern Trace J1TraceVRBLWrite;
extern Trace J1TraceVRBMLunGroup;
extern Trace J1TraceVRBHLunGroup;
extern Trace J1TraceErrorFlow;
extern Trace J1TraceTagAllocateFlow;
extern Trace J1TraceUnmapFlow;

// Stored in journal memory, little-endian. On the board the record is packed
// to 2 bytes (the LBA at 12 is not 8-aligned); the links are process
// addresses, meaningful only while the process runs.
#pragma pack(push, 2)
struct WJTAG {
    static constexpr UINT16 kSignature = 0xAA55;
    // Bits of flags.
    static constexpr UINT16 TagDispatched = 0x0001;
    static constexpr UINT16 TagDuplicate = 0x0002;
    static constexpr UINT16 TagTrans1Dup = 0x0008;
    static constexpr UINT16 TagTrans2Dup = 0x0010;
    static constexpr UINT16 TagTrans3Dup = 0x0020;
    static constexpr UINT16 TagNoData = 0x0040;

    UINT16 signature;
    UINT16 flags;
    // The stream fields (nextStream, prevStream, streamLength, numTags,
    // lastTag, newestIot) are set in a stream's head only; 0 elsewhere.
    WJTAG* nextStream; // toward the list's tagLast
    WJTAG* prevStream; // toward the list's tagFirst
    UINT64 lba;
    UINT32 lun;
    // The first data block of the request's write store; 0 with TagNoData.
    UINT32 dataAddress;
    J1ReplayTag* replayTag;
    // Sectors of this tag, at most 4608.
    UINT32 writeLength;
    // Sectors the tag holds in the journal: above 64 bulk, otherwise trans.
    UINT32 j1Size;
    ClientRequest* request;
    UINT32 streamLength;
    UINT32 numTags;
    // The stream's next tag in LBA order; null at its last.
    WJTAG* nextTag;
    WJTAG* lastTag;
    IOTracker* newestIot;
};
#pragma pack(pop)
static_assert(sizeof(WJTAG) == 64);
static_assert(alignof(WJTAG) == 2);
static_assert(offsetof(WJTAG, nextStream) == 4 && offsetof(WJTAG, lba) == 12 && offsetof(WJTAG, lun) == 20);
static_assert(offsetof(WJTAG, replayTag) == 28 && offsetof(WJTAG, request) == 40 && offsetof(WJTAG, numTags) == 48);
static_assert(offsetof(WJTAG, nextTag) == 52 && offsetof(WJTAG, newestIot) == 60);

// The head of the tag-stream partition, and (zero-filled, on the heap) of
// each LUN's bulk and trans stream list, where only the three list links
// are used.
struct _wjtagheader {
    static constexpr UINT32 kMagic = 0x01BADF0D;
    static constexpr UINT32 kVersion = 0x00010000;
    static constexpr UINT32 kBitmapWords = 128;

    UINT32 magic;
    UINT32 version;
    _wjtagheader* selfAddress;
    WJTAG* tagFirst;
    WJTAG* tagLast;
    WJTAG* tagNextProcess;
    UINT32 maxTags;
    // Read without the tag lock (numTagsAllocated): changed only atomically.
    UINT32 mAllocatedTagCount;
    UINT32 reserved;
    // The pack's two identity words, as DiskPackId holds them.
    UINT32 packId[2];
    // Bit b of word w set: record 32w + b allocated.
    UINT32 allocBitmap[kBitmapWords];
    UINT32 highWatermark;
};
static_assert(sizeof(_wjtagheader) == 560);
static_assert(offsetof(_wjtagheader, tagFirst) == 12 && offsetof(_wjtagheader, maxTags) == 24);
static_assert(offsetof(_wjtagheader, mAllocatedTagCount) == 28 && offsetof(_wjtagheader, packId) == 36);
static_assert(offsetof(_wjtagheader, allocBitmap) == 44 && offsetof(_wjtagheader, highWatermark) == 556);

// Records of the tag-stream partition, the last two only for reserved
// allocations (a drain that splits a stream must never wait on set-up).
constexpr UINT32 J1TagPoolSize = 4096;
constexpr UINT32 J1TagReserve = 2;
static_assert(J1TagPoolSize == 32 * _wjtagheader::kBitmapWords);
// Bytes of the partition the header and the records use.
constexpr UINT32 kJ1TagAreaBytes = sizeof(_wjtagheader) + J1TagPoolSize * sizeof(WJTAG);
static_assert(kJ1TagAreaBytes == 262704);

// A tag of more than this many sectors is bulk, otherwise trans.
constexpr UINT32 kJ1TransTagSectors = 64;

enum J1_FLUSH_REASON : UINT32 {
    J1Empty = 0,
    LxRequest = 1,
    Standby = 2,
    SyncCache = 3,
    LunDelete = 4,
    SyncIO = 5,
};

class J1Tag {
public:
    static constexpr UINT32 kFlushReasonCount = 6;
    // Most streams in one post-write element.
    static constexpr UINT32 MAX_SETS = 64;
    static constexpr UINT32 kDefaultMaxBulkSets = 12;
    static constexpr UINT32 kDefaultMaxTransSets = 64;

    static J1Tag* GetInstance();
    J1Tag(const J1Tag&) = delete;
    J1Tag& operator=(const J1Tag&) = delete;
    // Asserts: the instance lives as long as the process.
    ~J1Tag();

    // Before each pack load: the settings to their defaults; the J1-wide
    // counts, the drained counts, the trans-element statistics and the
    // flush reason counts to 0; the pack-loaded and instant-drain flags
    // cleared. The argument is not used.
    StatusCode Initialize(bool clearDisk);
    // Maps the tag-stream partition, resetting a header without the magic;
    // InitFailed when the partition is missing.
    StatusCode LoadDiskPack();

    // ---- the tag pool ----
    // A free record with replayTag 0, the rest stale; waits while none may
    // be taken (only reserved takes reach the last two). Null only while the
    // partition is not mapped.
    WJTAG* AllocateTagMaybeUseReserved(bool useReserved);
    // Returns a record to the pool; an address that is not a record of the
    // partition is traced and refused.
    void FreeTag(WJTAG* tag);
    // Drops the tag's reference on its request; the last finishes the
    // request and sets its replay tag EXECUTED (aborts it when the replay
    // would not replay it: undecided and without journal data). Then frees
    // the record. Null is ignored.
    void ReleaseTag(WJTAG* tag);
    // The same for a superseded write: the replay tag is aborted, unless
    // another tag of the request was released after its write-back.
    void ReleaseTagWithNoExecution(WJTAG* tag);
    // True while an allocated record (undrained, or drained and not yet
    // released after write-back) of LUN `lun` overlaps [lba, lba + length).
    bool TagCoversRange(UINT32 lun, UINT64 lba, UINT32 length);
    // EXECUTED when execute is set and the replay would replay it (journal
    // data, or a pending unmap or write same), else aborted.
    void retireReplayTag(J1ReplayTag* replayTag, bool execute);
    // Re-initialises a header for maxTags records: zeroed, then magic,
    // version, its own address and maxTags.
    void resetTagCache(_wjtagheader* header, unsigned long maxTags);
    // The partition's header; null until pack load maps it.
    _wjtagheader* allTagHeader() const { return pAllTagHeader; }
    // Records allocated now; 0 while no pack is loaded.
    UINT32 numTagsAllocated() const;
    // Takers waiting now for a record to be freed.
    UINT32 tagWaiters() const { return mTagWaiters.load(); }
    bool packLoaded() const { return mPackLoaded.load(); }

    // ---- set-up ----
    // Records a journalled write or unmap in its LUN's tag streams (bulk
    // above kJ1TransTagSectors sectors, otherwise trans), then wakes that
    // kind's drain thread. The new tag; null when no record could be taken.
    // May wait while the pool is exhausted.
    WJTAG* SetupTag(ClientRequest& req);

    // ---- the drain threads and the post-write elements ----
    // Fills `pwe` from the first busy list of the kind, waiting until one
    // exists; always true.
    bool DrainTagList(PostWriteElem& pwe, bool transIO);
    // One drain thread's loop: build an element, have it filled, queue it
    // to the write workers. Never returns.
    void DrainThreadLoop(bool transIO);
    // The next element of the kind from its hand-over queue, waiting
    // without limit.
    void WaitForCoalescedPWE(SlabPostWriteElem** out, bool transIO);
    // Releases a written-back element's tags through its LUN's list.
    StatusCode Destroy(PostWriteElem& pwe);
    // Whether a tag of the element is of a write the host was answered for
    // already (RESP).
    bool HoldsAnsweredWrite(const PostWriteElem& pwe);
    // Every write of the element still unanswered whose tag lies in an
    // entry that failed for lack of space takes the status OutOfSpace,
    // unless it failed already.
    void RefuseWaitingWrites(const PostWriteElem& pwe);
    UINT32 GetTransTagsDrained() const { return transTagsDrained.load(); }
    UINT32 GetBulkTagsDrained() const { return bulkTagsDrained.load(); }
    // Time spent per drain call, both kinds.
    static PerfAccumulator mJ1DrainTagPerfAccumulator;
    // On-processor time of setting up one transactional tag.
    static PerfAccumulator mJ1SetupTransTagOnProcPerfAccumulator;

    // ---- dumps ----
    // The J1 manager's state, counters and statistics (resetting the
    // coalescing ones), the replay tags and every LUN's lists.
    void Dump(std::ostream& os, bool detail);
    // "J1 LUN grouping:" and one line per LUN with a list.
    void DumpWorkerAssignment(std::ostream& os);
    // Every LUN's lists in ascending LUN order; with takeLock each list
    // under its own locks.
    void DumpTagLists(std::ostream& os, bool detail, bool takeLock);
    // The set-up timings; with clear they are reset instead.
    void J1TagPerfInfo(std::ostream& os, bool detail, bool clear);

    // ---- the LUN lists ----
    // The LUN's list, made on first use; never null.
    J1TagList* GetOrCreateTagListForLUN(unsigned long lun);
    // The LUN's list, or null when it has none.
    J1TagList* FindTagListForLUN(unsigned long lun);
    // The lowest LUN's list with enough work for the drain of the kind;
    // with force any list holding a tag of the kind. Null when none.
    J1TagList* GetBusyTagList(bool transIO, bool force);
    // maxTransSets as set-up, GetBusyTagList and the trans drain use it:
    // halved while the layout manager relays out a zone that carries its
    // relayout flag, and never below 1.
    UINT32 EffectiveMaxTransSets() const;

    // ---- the drains' wake-ups, emptying J1 and flushing ----
    // Gives the trans (true) or bulk (false) drain thread's wake semaphore,
    // unless a give since the drain last looked at the lists is pending.
    void WakeJ1TagDrainThread(bool transIO);
    // Counts a disk-cache flush's reason; an unknown one is traced.
    void SetFlushReason(J1_FLUSH_REASON reason);
    UINT32 GetFlushReasonCount(J1_FLUSH_REASON reason) const;
    // Forces a flush of the disks' caches and the retirement of the executed
    // replay tags, then counts the reason.
    StatusCode FlushDisks(J1_FLUSH_REASON reason);
    // Empties J1 (every tag written back), then flushes as FlushDisks does.
    // Never gives up; reports every minute while it waits.
    StatusCode WaitForJ1Empty(J1_FLUSH_REASON reason);

    // Emptying J1 at once: takes lInstantDrainLock exclusively, sets
    // instantDrain and wakes both drain threads; the end clears the flag and
    // releases the lock. Standby, the over-temperature halt and the host
    // request drain wait for numTagsAllocated 0 in between.
    void BeginInstantDrain();
    void EndInstantDrain();
    // The same for one scope.
    class InstantDrainHold {
    public:
        explicit InstantDrainHold(J1Tag* tags) : mTags(tags) { mTags->BeginInstantDrain(); }
        ~InstantDrainHold() { mTags->EndInstantDrain(); }
        InstantDrainHold(const InstantDrainHold&) = delete;
        InstantDrainHold& operator=(const InstantDrainHold&) = delete;

    private:
        J1Tag* mTags;
    };

    // Held by whoever empties J1; instantDrain is 1 only while it is held,
    // and the drains then take any list that is not empty.
    LockObject lInstantDrainLock{"lInstantDrainLock", 28};
    std::atomic<UINT32> instantDrain{0};

    // ---- settings and counters shared with set-up, the drains and dumps ----
    // Most streams per bulk / trans element; maxTransSets is also the trans
    // busy threshold.
    UINT32 maxBulkSets = kDefaultMaxBulkSets;
    UINT32 maxTransSets = kDefaultMaxTransSets;
    // Tags put into trans / bulk elements.
    std::atomic<UINT32> transTagsDrained{0};
    std::atomic<UINT32> bulkTagsDrained{0};
    // Tags and streams not yet taken by a drain: both kinds, trans, bulk.
    std::atomic<UINT32> mNumTags{0};
    std::atomic<UINT32> mNumTransTags{0};
    std::atomic<UINT32> mNumBulkTags{0};
    std::atomic<UINT32> mNumTransStreams{0};
    std::atomic<UINT32> mNumBulkStreams{0};
    // Sectors (j1Size) of journalled writes with an undrained tag; the used
    // ones count only writes whose store carries data.
    std::atomic<UINT32> mUnprocessedCapacity{0};
    std::atomic<UINT32> mUnprocessedTransCapacity{0};
    std::atomic<UINT32> mUnprocessedBulkCapacity{0};
    std::atomic<UINT32> mUsedCapacity{0};
    std::atomic<UINT32> mUsedTransCapacity{0};
    std::atomic<UINT32> mUsedBulkCapacity{0};

    // Kept by set-up and the drains. The coalescing and duplicate counts
    // start with the instance and are reset only by the dump; the
    // trans-element counts are reset by Initialize.
    struct Statistics {
        std::atomic<UINT32> earlyCoalesced{0};
        std::atomic<UINT32> notEnoughSets{0};
        std::atomic<UINT32> shortBulkPwes{0};
        std::atomic<UINT64> totalBulkTagsSetUp{0};
        std::atomic<UINT64> totalTransTagsSetUp{0};
        std::atomic<UINT64> bulkTagsReorderedBySize{0};
        std::atomic<UINT64> transTagsCloseToLatestBulk{0};
        std::atomic<UINT32> trans1Dups{0};
        std::atomic<UINT32> trans2Dups{0};
        std::atomic<UINT32> trans3Dups{0};
        std::atomic<UINT32> bulkDups{0};
        std::atomic<UINT32> transDupCapacity{0};
        std::atomic<UINT32> bulkDupCapacity{0};
        std::atomic<UINT64> transPwes{0};
        std::atomic<UINT64> transPweEntries{0};
        std::atomic<UINT64> transPweTags{0};
    };
    Statistics stats;

    // The latest bulk write, for "Trans tags close to latest bulk": every
    // bulk set-up overwrites it. Each word is read and written alone; only
    // that statistic depends on them.
    std::atomic<UINT8> lastBulkValid{0};
    std::atomic<UINT32> lastBulkLun{0};
    std::atomic<UINT64> lastBulkLba{0};
    std::atomic<UINT64> lastBulkLength{0};
    // One sample per SetupTag.
    PerfAccumulator mSetupTagPerfAccumulator;

    // Hand-over of post-write element addresses to the write workers: 64
    // messages of 4 bytes each, FIFO.
    MSG_Q_ID drainMsgQBulk = nullptr;
    MSG_Q_ID drainMsgQTrans = nullptr;
    // Made empty by Initialize; its count shows only in the drains' traces.
    SEM_ID tagCountSem = nullptr;

private:
    J1Tag();

    // Whether a trans write lies within reach of the latest bulk write.
    bool closeToLatestBulk(const ClientRequest& req) const;
    // A drain thread's entry: the instance's address, `kind` 0 bulk, 1 trans.
    static int drainThreadFn(int instance, int kind);

    using LunMap =
        std::map<UINT32, J1TagList*, std::less<UINT32>, SlabSTLAllocator<std::pair<const UINT32, J1TagList*>>>;

    // The record of a partition address, or -1 when it names none.
    long recordIndexOf(const WJTAG* tag) const;
    WJTAG* record(UINT32 index) const;
    // Takes the lowest free record under lTagMutex; null when none may be
    // taken now.
    WJTAG* takeFreeRecord(bool useReserved);
    // Drops the tag's hold on its request; true when it was the last.
    bool dropRequestReference(WJTAG* tag);
    void releaseTag(WJTAG* tag, bool execute);
    void waitForNoTags();

    _wjtagheader* pAllTagHeader = nullptr;
    // Guards the header's bitmap, count and watermark.
    LockObject lTagMutex{"lTagMutex", 73};
    // Given once per freed record; an allocation that found none waits on it.
    SEM_ID tagFreedSem = nullptr;
    std::atomic<UINT32> mTagWaiters{0};
    LockObject lLunToTaglistMapLock{"lLunToTaglistMapLock", 67};
    LunMap mTagLists;
    SEM_ID mBulkWakeSem = nullptr;
    SEM_ID mTransWakeSem = nullptr;
    // Per kind ([transIO]): set by the give, cleared by the drain thread
    // just before it looks at the lists. A give while it is set has no
    // effect the drain would see: it looks again after clearing it, and
    // the semaphore is binary.
    std::atomic<bool> mWakePending[2] = {false, false};
    // "j1DrBu" and "j1DrTr"; 0 until started.
    int mBulkDrainTid = 0;
    int mTransDrainTid = 0;
    std::atomic<bool> mPackLoaded{false};
    UINT32 mFlushReasonCounts[kFlushReasonCount] = {};
};
