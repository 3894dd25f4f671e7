// The metadata journal (J2): transactions stage their metadata writes in
// journal sets, and a commit makes a set's writes atomic on disk before the
// transaction's locks are let go. Here it keeps the journal sets of the
// transactions and stages their writes, which a commit writes straight to
// the disks.
// TODO(metajournal): the journal itself: commits into NVRAM, spills and replay.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/metajournal/J2Layout.h"
#include "ixo/metajournal/J2OpenSets.h"
#include "platform/vx/semLib.h"

class DataWindow;
class J2io;
struct AtomicSet;

// The disk manager stages metadata writes and reports the pack's disks
// through its DiskJournal, which Initialize registers; the I/O transactions
// commit through its IOTrackerJournal.
class J2Manager : public IOTrackerJournal, public DiskJournal {
public:
    static J2Manager* GetInstance();

    // Attaches the journal's NVRAM partition, building it afresh when it
    // holds no journal: InitFailed without a partition (or when called
    // twice), J2Corrupt (0x20C) when the partition found fails its checks,
    // which wipeJ2 and a second Initialize answer. Fresh memory is tested
    // as it is built; sets a power loss cut between slots are completed.
    StatusCode Initialize();
    // The memory under the journal failed a test.
    bool psramSuspect() const { return mPsramSuspect; }
    // Prints the banner of a corrupt NVRAM.
    void nvramCorruptMessage() const;
    // Marks the partition wiped, so that the next Initialize rebuilds it.
    void wipeJ2();

    // Gives the tracker a new, empty set that records its transaction id.
    void allocateSet(IOTracker& iot) const override;
    void deallocateSet(IOTracker& iot) const override;
    // Writes the set's staged writes through to the disks, all disks at
    // once; writes of the same sectors land in the order they were staged.
    // The first failure is returned, the rest are still written. Without a
    // loaded pack nothing is written and the transaction keeps its locks
    // and its set (DiskPackNotLoaded).
    // TODO(metajournal): journal the set atomically first, pin and clean
    // the written cache ranges.
    StatusCode commit(IOTracker& iot) override;
    // Stages a metadata write of the transaction in its set, without
    // copying the data; no disk sees it before the commit. Every write
    // stays a write of its own, however it overlaps others. One set takes
    // at most 1,086 writes and 8,720,512 bytes on any one slot (a
    // journalette's room): more is a broken invariant.
    StatusCode writeData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot) override;
    // Asks for a journal flush when the transaction commits.
    StatusCode flush(IOTracker& iot) override;
    // A null clid stands for the tracker's own.
    StatusCode addClid(IOTracker& iot, void* clid) override;
    StatusCode getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const override;
    // Gives the flusher's wake-up semaphore, so that it spills now (memory
    // pools short of blocks ask for it: spilled cache objects can be evicted).
    void WakeFlusher();
    // Flushes the write caches of the disks that commits wrote since their
    // last flush: a commit's writes sit in those caches until then, and the
    // power may go as soon as the journals read clean. The first failure
    // other than an empty bay is returned; a disk that failed to flush stays
    // to be flushed.
    // TODO(metajournal): spill the buffered sets (with skipIfInhibited
    // false even while spills are inhibited).
    StatusCode forceFlush(bool skipIfInhibited);
    // True when every committed write is on its disk's media.
    bool journalsClean() const { return mUnflushedSlots.load() == 0; }

    // The pack load and unload set and clear the loaded flag: metadata can
    // be written only while it is set. The load empties every journalette
    // (what startSoft could not replay is dropped) and binds each disk
    // header to the disk in its slot, once per pack load; the unload spills
    // and has the disks flush what reached them.
    StatusCode LoadDiskPack();
    StatusCode UnloadDiskPack();
    bool isLoaded() const { return mLoaded.load(); }
    // A disk added to (operation 0) or removed from (1) a slot.
    // TODO(metajournal): spill to or drop the slot's disk.
    void hotPlug(unsigned short slot, int operation) override;
    // Replays every dirty journalette of a present disk to that disk, once
    // the pack's disks are up and before any manager reads metadata.
    void startSoft() override;
    // The journal's write lock: held exclusively it stops every metadata
    // write (standby holds it until resume).
    LockObject lJ2Write{"lJ2Write", 57};
    // Commits, buffer swaps, cleansing and hot plug: which journalette is
    // active, and the soft journal's load, location and space entries.
    LockObject lJ2Soft{"lJ2Soft", 58};
    // Held for the whole spill of one buffer; a flush counts as inhibited
    // while someone holds it.
    LockObject rJ2Flush{"rJ2Flush", 0};
    // The slots whose disks the pack cannot lose (bit n for slot n), as the
    // disk pack manager last reported them; none after a pack load or unload.
    // TODO(metajournal): a critical slot's disk removed, or a write staged
    // for it without its disk, reboots the unit.
    void updateCriticalDiskMap(UINT32 slots) { mCriticalSlots.store(slots); }
    UINT32 criticalSlots() const { return mCriticalSlots.load(); }
    // Arms a failure of the next journal spill to `disk`, once.
    void InjectSpillError(UINT16 disk);
    // The spill's side: true, and disarmed, when a failure is armed for
    // `disk`; the first write of a spill of that slot consumes it.
    bool TakeSpillError(UINT16 disk);

    // Atomic sets.
    // Sets with staged writes whose commit has not finished ("sets in
    // flight").
    UINT32 openSetCount() const { return mOpenSets.count(); }
    UINT64 highestStagedId() const { return mOpenSets.highestStagedId(); }

    // The journal's partition and ident blocks.
    // The block naming the slot's disk, written and flushed at LBA 512;
    // the write's status.
    StatusCode writeIdentBlock(unsigned short slot, DiskIdentifier const& id) const;
    // NotFound for a block without the signature or with a bad CRC (a new
    // disk's zeros among them), `out` then unchanged.
    StatusCode readIdentBlock(unsigned short slot, DiskIdentifier& out) const;
    void resetSoftJournalette(int disk, unsigned long buf) { mSoftJournal.resetSoftJournalette(disk, buf); }
    // The partition's mirror; no partition until Initialize or wipeJ2 found it.
    const J2SoftJournal& softJournal() const { return mSoftJournal; }

    // Start-up, repair, replay and pack load.
    // The disk manager's ready disks by slot.
    using WwnMap = std::unordered_map<unsigned short, const DiskIdentifier*>;
    // Releases the cache pins that journalette `buf` of a removed disk's
    // header holds, once until the journalette is reset; the caller holds
    // lJ2Soft and then rJ2Flush exclusively.
    void cleanseJournalette(unsigned long disk, unsigned long buf);
    // Destructive pattern test of the range (bytes, 16-bit, 32-bit words);
    // false at the first mismatch, which the console shows.
    bool nvramQuickTest(void* start, unsigned long len, unsigned long loops) const;
    // Writes the slot's ident block again for the disk there, after
    // something erased the disk whole; the write's status.
    StatusCode restoreIdentBlock(unsigned short slot);
    static void postEvent(const std::string& text);
    // The end of start-up, repair, replay and pack load.

    // The statistics block, in the state dump's order: commit and spill
    // update it.
    struct Stats {
        UINT32 maxControlUsage = 0;
        UINT32 maxPayloadUsage = 0;
        UINT32 maxSetControl = 0;
        UINT32 maxSetPayload = 0;
        UINT32 spillsOnDemand = 0;
        UINT32 spillsOnDemandCtrl = 0;
        UINT32 spillsOnDemandPayload = 0;
        UINT32 spillsThroughTimeout = 0;
        UINT32 reExecutedSpills = 0;
        UINT32 numIo = 0;
        UINT64 numBlocks = 0;
        UINT32 numNonOptIo = 0;
        UINT64 numNonOptBlocks = 0;
        UINT32 numMergedIo = 0;
        UINT64 numMergedBlocks = 0;
        UINT32 maxIoListLen = 0;
        UINT32 abortedMerges = 0;
    };
    // The timing accumulators, in the state dump's order.
    struct Timings {
        PerfAccumulator playout;
        PerfAccumulator spillWall;
        PerfAccumulator spillOnProc;
        PerfAccumulator bufferSwap;
        PerfAccumulator diskFlushes;
        PerfAccumulator write;
        PerfAccumulator commit;
        PerfAccumulator copyToNvram;
        PerfAccumulator journalParse;
    };
    Stats stats;
    Timings timings;

private:
    J2Manager();

    // Set by every commit; the flusher reads and clears it.
    std::atomic<bool> mActivity{false};
    // Set at the end of every spill of a buffer; the flusher reads and
    // clears it.
    std::atomic<bool> mSpilled{false};
    std::atomic<UINT32> mLastCommitTick{0};
    // Set at the start and the end of every spill of a slot.
    std::atomic<UINT32> mLastSpillTick{0};
    // The share (0-100) of spill writes dropped, for the lab.
    std::atomic<UINT32> mDropSpillPct{0};

    // Mutable: the tracker's const calls end sets too.
    mutable J2OpenSets mOpenSets{lJ2Write};
    // The tick of the last staged write.
    std::atomic<UINT32> mLastWriteTick{0};

    SEM_ID mFlusherWakeSem = nullptr;
    std::atomic<bool> mLoaded{false};
    // Slots (bit per slot) written by commits since their last flush.
    std::atomic<UINT32> mUnflushedSlots{0};
    std::atomic<UINT32> mCriticalSlots{0};
    std::atomic<UINT16> mSpillErrorDisk{0};
    std::atomic<bool> mSpillErrorArmed{false};

    // The journal's partition and ident blocks.
    // Posts the event and the banner of a partition that fails its checks.
    StatusCode corrupt(const std::string& text) const;
    StatusCode validatePartition() const;
    void buildPartition();
    static void* allocateIdentBuffer();
    J2SoftJournal mSoftJournal;
    bool mInitialized = false;
    bool mPsramSuspect = false;
    // Ident blocks are built and read here, one at a time.
    void* mIdentBuffer = allocateIdentBuffer();

    // ---- the spill: buffer swaps, spill threads, doSpill, rebootIfCritical ----
public:
    // Whether buffer `buffer` of the slot holds sets its disk still has to
    // receive; never for a slot without a valid disk header.
    bool needSpill(UINT32 slot, int buffer) const;
    // Waits until the standby buffer is clean on every valid slot, makes it
    // the active one there, empties it and wakes the spill monitor, which
    // spills the buffer just left. The caller holds lJ2Soft exclusively.
    void swapBuffers();
    // Spills what each swap leaves, while a pack is loaded; thread j2spillMon.
    [[noreturn]] void spillMonitor();
    // Spills the buffer on every slot that needs it, in parallel, under
    // rJ2Flush; returns once all are done.
    void spillJournal(int buffer);
    // A spill thread: serves spill requests from `queue` for good.
    [[noreturn]] void spillWorkerThread(void* queue, UINT32 index);
    // Writes journalette (slot, buffer) to the slot's disk, the newest data
    // of each block once, flushes the disk and empties the journalette,
    // letting the cache pins of its records go. A disk lost on the way
    // (gone, timed out, too slow, its cache flush failing twice) is dropped
    // from the journal, its journalette left dirty and its pins kept for a
    // later replay. `replay`: the records' cache handles are not this
    // run's (start-up, hot plug) and are ignored.
    void doSpill(UINT32 slot, bool replay, int buffer);
    // Starts the spill monitor and the spill threads, once: InitFailed when
    // not even one spill thread starts.
    StatusCode startSpillThreads();
    // A critical slot's disk is missing: reports the pack non-viable and
    // never returns. Any other slot returns at once.
    void rebootIfCritical(UINT16 slot) const;
    // Lets go of the cache pins that the journalette's records of this run
    // hold (their handles and the sets' extra lists), once each.
    void releasePins(UINT32 slot, int buffer);

private:
    struct SpillPass;
    // One walk, write and flush of the journalette; false when the pass
    // asks to be run again.
    bool spillPass(UINT32 slot, int buffer, bool reExecuted, UINT64 startSecond, SpillPass& pass);
    void collectRecords(UINT32 slot, int buffer, J2io& io);
    void writeRecords(UINT32 slot, int buffer, bool reExecuted, UINT64 startSecond, J2io& io, SpillPass& pass);
    // The write of one merged run; true when the spill's time limit is
    // to be checked after it.
    bool issueWrite(UINT32 slot, int buffer, bool reExecuted, UINT64 lba, UINT32 sectors, DataWindow& window,
                    SpillPass& pass);
    // Drops the slot's disk from the journal, its journalette left dirty:
    // with an event saying why unless `because` is null, the error policy
    // told of a slot power cycle when `report`, and the slot power-cycled
    // when `powerCycle`.
    void loseDisk(UINT32 slot, const char* because, bool report, StatusCode status, bool powerCycle);
    bool flushAfterSpill(UINT32 slot, int buffer, bool reExecuted, SpillPass& pass);
    void finishSpill(UINT32 slot, int buffer, bool replay);
    // Start-up, repair, replay and pack load.
    void quickTestJournal(unsigned disk);
    // Completes the sets a power loss published on some slots only; the
    // count of records repaired.
    unsigned repairTornSets();
    unsigned completeSet(unsigned master, unsigned long g, UINT64 id);
    bool dirtyJournalOf(const DiskIdentifier& id) const;
    // Whose journal the slot's disk carries (`claim`); true for a clone.
    bool claimOf(unsigned short slot, const DiskIdentifier& own, const WwnMap& disks, DiskIdentifier& claim);
    void replayToDisk(unsigned short slot, const DiskIdentifier& own, const WwnMap& disks);
    void replayJournalette(unsigned short slot, unsigned k, unsigned long b, bool cloned);
    void emptyJournalettes();
    void bindDisk(unsigned short slot, const DiskIdentifier& id);
    void releasePins(AtomicSet& set, unsigned long disk, unsigned long buf);
    // The partition carries a signature of another version of this
    // format: it is left as found and the pack load stops.
    bool mFailLoadInvalidJ2 = false;
    // From Initialize until the pack load empties the journalettes their
    // records are an earlier run's, whose cache handles are no addresses
    // of this one.
    bool mInheritedRecords = false;
    // The end of start-up, repair, replay and pack load.
};
