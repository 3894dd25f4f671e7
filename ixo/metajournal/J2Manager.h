// The metadata journal (J2): transactions stage their metadata writes in
// journal sets, and a commit lays a set into the battery-backed journal
// partition, atomically on every slot it touches, before the transaction's
// locks are let go; spills write the journalettes to the disks later.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/metajournal/J2Layout.h"
#include "ixo/metajournal/J2OpenSets.h"
#include "ixo/metajournal/J2Records.h"
#include "platform/vx/semLib.h"

class DataWindow;
class J2io;
class J2subTran;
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
    // Lays the family's set into the journal (commit(J2set*)), then lets
    // the transaction's locks go and spills at once when the set asked for
    // a flush. Without a loaded pack nothing is written and the transaction
    // keeps its locks and its set (DiskPackNotLoaded); in the system's
    // read-only mode nothing is journalled and the locks go.
    StatusCode commit(IOTracker& iot) override;
    // Stages a metadata write of the transaction in its set, without
    // copying the data; no disk sees it before the commit. Every write
    // stays a write of its own, however it overlaps others. One set takes
    // at most 1,086 writes and 8,720,512 bytes on any one slot (a
    // journalette's room): more is a broken invariant. A slot no disk is
    // bound to takes nothing (DiskNotPresent): no spill could empty its
    // journalettes.
    StatusCode writeData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot) override;
    // True when no disk is bound to the slot, or the spill dropped it (its
    // disk gone): what was staged for the slot reaches no disk.
    bool slotUnbound(unsigned short slot) const;
    // Asks for a journal flush when the transaction commits.
    StatusCode flush(IOTracker& iot) override;
    // A null clid stands for the tracker's own.
    StatusCode addClid(IOTracker& iot, void* clid) override;
    StatusCode getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const override;
    // Gives the flusher's wake-up semaphore, so that it spills now (memory
    // pools short of blocks ask for it: spilled cache objects can be evicted).
    void WakeFlusher();
    // With false: every set committed before the call is on its disks (or
    // its slot dropped by the spill), then the bound disks' write caches are
    // flushed; the first failure of that flush other than an empty bay is
    // returned. With true either of its two swaps may be skipped while a
    // spill runs. Without a loaded pack nothing is done (Success).
    StatusCode forceFlush(bool skipIfInhibited);
    // The slot's share of what the latest forceFlush returned: the failure
    // of its disk's cache flush, Success when it flushed, was not flushed or
    // its disk had left. A caller judges its own slots' writes by it; a
    // forceFlush of another thread in between answers for them as well,
    // its flush having come later.
    StatusCode slotFlushFailure(unsigned short slot) const;
    // True when both journalettes of every slot hold nothing unspilled.
    bool journalsClean();

    // The pack load and unload set and clear the loaded flag: metadata can
    // be written only while it is set. The load empties every journalette
    // (what startSoft could not replay is dropped) and binds each disk
    // header to the disk in its slot, once per pack load; the unload spills
    // and has the disks flush what reached them.
    StatusCode LoadDiskPack();
    StatusCode UnloadDiskPack();
    bool isLoaded() const { return mLoaded.load(); }
    // A disk added to (`ADD`) or removed from (`REMOVE`) a slot: a disk
    // that comes back, or a clone of it, gets its pending entries replayed;
    // a removed disk's journalettes keep them and let their cache pins go.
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
    // A critical slot's disk removed reboots the unit.
    void updateCriticalDiskMap(UINT32 slots);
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

    // ---- state dump, statistics and console commands ----
    // The journal's state; with `sets`, also the atomic sets held in NVRAM.
    // Reads under lJ2Soft and changes nothing.
    void Dump(std::ostream& os, bool sets);
    void dumpStats(std::ostream& os, bool);
    // With `reset`, empties the nine accumulators and prints nothing.
    void PerfInfo(std::ostream& os, bool brief, bool reset);
    // "setJ2DropSpillPct [N]": 0 or -1 (usage).
    int setDropSpillPctCommand(int argc, char** argv, std::ostream& out);
    UINT32 dropSpillPct() const { return mDropSpillPct.load(); }
    // Copies `size` bytes over slot 0's free payload (destroying what lies
    // there) and prints the speed. A size of 0 or past that free payload,
    // or no journal, is refused: false, with the reason printed.
    bool measurePSRAMPerf(UINT32 size, std::ostream& out);
    // ---- end state dump, statistics and console commands ----

    // ---- The atomicity test (J2AtomicityTest.cpp) ----
    // "testJ2Atomicity <seconds> <ld>...": one region allocated on each
    // logical disk, then the test thread started; 0, or -1 for a usage error.
    int testAtomicityCommand(int argc, char** argv, std::ostream& out);
    // The test thread's run: zeroes the 32 units of the regions, then
    // rewrites random units for `seconds`, each rewrite in one atomic set.
    // The regions stay allocated for the verifier.
    void testAtomicityThread(UINT32 seconds, const std::vector<UINT16>& lds, const std::vector<UINT32>& regions);
    // "verifyJ2Atomicity <ld> <region>...": reports every block of a unit
    // unlike the unit's first, then frees the regions.
    int verifyAtomicityCommand(int argc, char** argv, std::ostream& out);
    // ---- end of the atomicity test ----

    // ---- commit, flush, sync and flusher ----
    // Lays one set into the active journalette of every slot it touches,
    // spilling on demand when one lacks room; the set is valid on a slot
    // once that slot's magic is stored, slot after slot. Always Success.
    StatusCode commit(J2set* set);
    // One buffer swap, which starts the spill of the buffer left; with true
    // nothing while a spill holds rJ2Flush. The caller holds lJ2Soft.
    void softSpill(bool skipIfInhibited);
    // Waits for every set open at the call to finish its commit, then
    // forces everything out as forceFlush(false) does.
    void sync();
    // The sets the pending sync still waits for; 0 when none waits.
    UINT32 syncCount() const { return mOpenSets.syncCount(); }
    // Releases the waiting sync; commits call it for the last set it counts.
    void syncDone() const;
    // A swap when some bound slot's active journalette is more than half
    // used; the spill runs on in the background.
    void flushIfOverHalfFull();
    // Body of the flusher thread: spills after a quiet period of commits,
    // and at once when woken. Never returns.
    [[noreturn]] void flusher();
    // Starts the flusher thread "j2timer" once; false when it cannot be.
    bool startFlusher();

private:
    // Taken by sync, given by syncDone.
    SEM_ID mSyncSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    int mFlusherTid = 0;
    // Releases the staged writes of a set that ends without its commit:
    // their cached ranges become clean again, unpinned.
    static void dropStaged(J2set& set);
    // With lJ2Soft held for its course: makes room for the set, lays it
    // into the slots' journalettes and makes it valid there; the writes
    // laid.
    J2subTran* publish(J2set& set);
    // Whether slot `slot` is short of room for the set: then one spill on
    // demand is made (or the unit rebooted when no disk is bound there).
    bool spillIfShort(const J2set& set, unsigned slot);
    // Lays the set's writes into the slots' journalettes; the writes laid,
    // for the caller to delete once it has let go of lJ2Soft.
    J2subTran* layRecords(J2set& set, UINT16 (&records)[maxDisks]);
    // Under lJ2Soft: whether a slot's active journalette was cleansed,
    // where a laid write keeps no pin.
    bool activeCleansed();
    // Pins (unless its journalette was cleansed) and cleans a laid write's
    // range; whether it pinned one.
    bool handOverWrite(const J2subTran& write, UINT16 slot);
    void layHeaders(J2set& set, const UINT16 (&records)[maxDisks], AtomicSet* (&headers)[maxDisks]);
    // The commit's end: a pending sync counts the set, which leaves the open sets.
    void closeCommitted(const J2set& set);
    // Flushes the write caches of the disk-manager slots in `slots` (bit
    // per slot) and notes each slot's failure; the first failure other than
    // an empty bay.
    StatusCode flushDisks(UINT32 slots);
    // A flusher spill: one swap unless a spill runs, under lJ2Soft.
    void spillNow();
    // ---- end commit, flush, sync and flusher ----

public:
    // ---- hot plug ----
    enum hotOperation : int { ADD = 0, REMOVE = 1 };
    // Takes rJ2Flush and lJ2Soft exclusively (true), never waiting on one
    // while holding the other, or gives both back (false): no commit, swap
    // or spill runs in between.
    void hotPlugInterlock(bool lock);
    // Whose journal a disk that names `named` in its ident block (another
    // disk than itself) takes on as its clone, at start-up and at hot add
    // alike. Only a journal left dirty by a disk that is not among the
    // `present` ones qualifies: an ident block is the disk's own data, and
    // any disk can carry a copy of another's.
    struct CloneSource {
        int header = -1; // the dirty journal's header, or -1
        bool namedPresent = false;
    };
    CloneSource cloneSource(const DiskIdentifier& named, const WwnMap& present) const;

private:
    // The first header whose diskId is `id`, or -1.
    int headerHolding(const DiskIdentifier& id) const;
    void hotAdd(unsigned short slot);
    void hotRemove(unsigned short slot);
    // Spills header k's entries to the disk now in `slot`, older buffer
    // first, and empties the header.
    void replayOnto(unsigned k, unsigned short slot, bool cloned);
    // Binds the slot's header to its disk with empty journalettes.
    void bindSlot(unsigned short slot, const DiskIdentifier& disk);
    // ---- end hot plug ----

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
    // By disk-manager slot: what the latest forceFlush's disk flush failed with.
    std::atomic<StatusCode::Code> mSlotFlushFailure[maxDisks]{};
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

    // Start-up, repair, replay and pack load.
    void quickTestJournal(unsigned disk);
    // Completes the sets a power loss published on some slots only; the
    // count of records repaired.
    unsigned repairTornSets();
    unsigned completeSet(unsigned master, unsigned long g, UINT64 id);
    // Whose journal the slot's disk carries (`claim`); true for a clone.
    bool claimOf(unsigned short slot, const DiskIdentifier& own, const WwnMap& disks, DiskIdentifier& claim);
    void replayToDisk(unsigned short slot, const DiskIdentifier& own, const WwnMap& disks);
    bool journalSound(unsigned short slot, unsigned k);
    void replayJournalette(unsigned k, unsigned long b, bool cloned);
    void emptyJournalettes();
    void bindDisk(unsigned short slot, const DiskIdentifier& id);
    // The partition carries a signature of another version of this
    // format: it is left as found and the pack load stops.
    bool mFailLoadInvalidJ2 = false;
    // The end of start-up, repair, replay and pack load.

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
    // The handles releasePins lets go, taken from the records, which
    // forget them.
    std::vector<void*> takePins(UINT32 slot, int buffer);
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
};
