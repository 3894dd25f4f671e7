// The disk pack manager: which disks form the loaded pack, their logical
// disk numbers and the pack identity record, and every disk transfer
// addressed by logical disk. The lists, the slot mapping and the I/O work
// from the record and from the disk manager's presence map: a pulled disk
// is missing.
//
// A pack is brought up by `doColdStart` (and `doWarmStart` while none is
// loaded): the records read from the disks, the pack chosen or made, the
// commit, new disks through `addLogicalDisk`, the system manager's second
// stage and `diskPackLoadStatus`. `UnloadDiskPack` empties the record again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <unordered_map>
#include <vector>

#include "ixo/debug/ManagerBase.h"
#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskpack/CandidatePacks.h"
#include "ixo/diskpack/DIS.h"
#include "ixo/diskpack/DiskPackId.h"
#include "ixo/foundation/EventType.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/scheduler/BgSched.h"

class DataWindow;
struct _IORequest;

// What `getRawDisInfo` reports of the disk in a slot.
struct IXODiskPackInfoStruct {
    // Slot number in the low 7 bits; 0x80 no disk, 0x40 the disk's logical
    // disk is expunged, 0x20 no record found on the disk.
    UINT8 slotStatus = 0;
    DiskPackId packId;
    UINT32 generation = 0;
    char name[32] = {};
    UINT64 capacity = 0;
};

// The disk manager asks about and reports hot-plugged disks through its
// DiskPackMembership, which Initialize registers.
class DiskPackManager : public ManagerBase, public DiskPackMembership {
public:
    static constexpr UINT8 kSlotNoDisk = 0x80;
    static constexpr UINT8 kSlotExpunged = 0x40;
    static constexpr UINT8 kSlotNoDis = 0x20;
    // The bays, 0 to 5.
    static constexpr UINT16 kSlotCount = 6;

    static DiskPackManager* GetInstance();

    // --- The manager object and its load state (DiskPackManager.cpp) ---
    // Why no pack is loaded.
    enum LoadFailureReason : UINT32 {
        LOADED = 0,
        NO_SPECIFIC_ERROR = 1,
        UNKNOWN_METADATA_VERSION = 2,
        METADATA_BAD = 3,
        CONFLICTING_PACKS = 4,
        CRITICAL_DISKS_MISSING = 5,
        READ_ONLY_LOAD_FAILED = 6,
        TOO_MANY_DISKS_MISSING = 7,
        NOT_COMPATIBLE = 8,
    };
    // The timing accumulators, in the order the performance report prints them.
    enum Timing : UINT32 {
        kReadUserDataTimings,
        kWriteUserDataTimings,
        kReadMetadataTimings,
        kWriteMetadataTimings,
        kHotPlugTimings,
        kCacheFlushTimings,
        kCriticalMapTimings,
        kCriticalMapOnProcTimings,
        kDiscoverDisTimings,
        kTimingCount,
    };
    static constexpr const char* kTimingTitles[kTimingCount] = {
        "DPM ReadData (userdata) timings:",
        "DPM WriteData (userdata) timings:",
        "DPM ReadData (metadata) timings:",
        "DPM WriteData (metadata) timings:",
        "DPM hot plug timings:",
        "DPM cache flush timings:",
        "DiskPackManager::updateCriticalDiskMap() timings:",
        "DiskPackManager::updateCriticalDiskMap() OnProc timings:",
        "DPM::discoverDis() timings:",
    };

    // Registers the event handler; InitFailed, changing nothing, when called
    // again.
    StatusCode Initialize() override;
    // The pack is loaded by the cold and warm starts, not here.
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    // Drops the pack: the record back to its empty state, not loaded
    // (reason NO_SPECIFIC_ERROR).
    StatusCode UnloadDiskPack() override;
    // The handler of the expunge, DIS-repair and slot power events; a slot
    // above 5 in a power event is refused.
    static void doDpmEvent(EVENT_TYPE event, void* context, unsigned long data, void* parameter);
    LoadFailureReason loadFailureReason() const { return mLoadFailureReason; }
    // A load failed past its commit point: no load until the process restarts.
    bool loadLockedOut() const { return mLoadLockedOut; }
    bool loadPastCommitPoint() const { return mLoadPastCommitPoint; }
    // Serialises pack loads, hot plug and the disk-usability check; taken
    // before the zone-table lock and the DIS lock.
    LockObject& GetHotPlugLock() { return mHotPlugLock; }
    PerfAccumulator& timing(Timing which) { return mTimings[which]; }

    // --- The pack's records (DiskPackRecords.cpp) ---
    // A pack load has begun: the region manager may map logical disks.
    void startDiskPackLoad();
    bool diskPackLoaded() const { return mDiskPackLoaded; }
    // A new disk in a slot joins the pack: the lowest free number, its
    // region metadata created (and loaded when a pack is loaded) with the
    // pack's region size. `solidState` sets DIS_FAST_DISK.
    StatusCode addLogicalDisk(UINT16 slot, bool solidState, UINT16& ld);

    // The identity record of the loaded pack.
    DIS& GetDis() { return mDis; }
    // The pack lock: the identity record's lock, which standby holds
    // exclusively until resume.
    ExtendingLockObject& GetPackLock() { return mDis.globalDISLock; }

    // The whole pack load, in the caller's thread: discovery, the choice of
    // the pack and the system manager's load stages. With no disk found
    // no pack is chosen and the stages are not called.
    void doColdStart(bool clearDisk);
    // The outcome of the system manager's second load stage, which a load
    // past its commit point ran: Success loads the pack (its layout word
    // brought up to date), any other status unloads it and locks loads out.
    void diskPackLoadStatus(StatusCode status);
    // A pack is loaded, or its load is under way.
    bool diskPackLoadedOrLoading() const { return mDiskPackLoaded || mDiskPackLoading; }
    bool coldStartComplete() const { return mColdStartComplete; }
    // True when the disks found now are no longer exactly the loaded pack
    // (asked on resume from standby).
    bool diskPackChanged();

    // --- Logical-disk mapping and disk lists (DiskPackLists.cpp) ---
    // A present logical disk has a container; one of the pack's bitmap
    // without it is missing. Logical disk numbers of 24 or more are
    // assertions everywhere. The lists append in logical-disk order and
    // return Success unless an API point fires.
    StatusCode getLdNum(UINT16 slot, UINT16& logicalDisk, IOTracker& iot) const;
    // For a caller that holds the DIS lock: no load check, trace or point.
    StatusCode getLdNumNoLock(UINT16 slot, UINT16& logicalDisk) const;
    // DiskPackNotLoaded with neither a pack loaded nor one loading, unless
    // `allowUnloaded`; DiskNotPresent for a logical disk without a container.
    StatusCode getSlotNum(UINT16 logicalDisk, UINT16& slot, IOTracker& iot, bool allowUnloaded) const;
    StatusCode getSlotNumLocked(UINT16 logicalDisk, UINT16& slot, IOTracker& iot, bool allowUnloaded) const;
    StatusCode getSlotNum(UINT16 logicalDisk, UINT16& slot, bool alreadyLocked, IOTracker& iot) const;
    // Asserts that a pack is loaded or loading.
    bool isHardCacheDisk(UINT16 logicalDisk, IOTracker& iot) const;

    StatusCode getPresentDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    // Present and not hard cache.
    StatusCode getAvailableDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    StatusCode getAvailableBulkDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    StatusCode getAvailableFastDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    // Hard (in slots reserved for them) or soft cache disks.
    StatusCode getAvailableCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    StatusCode getAvailableHardCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    StatusCode getAvailableHardFastCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    // Takes the DIS lock only when the tracker does not own it.
    StatusCode getMissingDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    // Every member, present or missing.
    StatusCode getTotalDiskList(std::vector<UINT16>& disks, IOTracker& iot, bool alreadyLocked) const;
    // The critical disks the pack's record stores (not the manager's map).
    StatusCode getCriticalDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;

    UINT32 getNumberOfLogicalDisks(IOTracker& iot) const;
    UINT32 getNumberOfMissingDisks(IOTracker& iot) const;
    UINT32 getNumberOfMissingDisksWithLock() const;
    UINT32 getNumberOfAvailableDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableNonCacheDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableFastDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableBulkDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableCacheDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableHardCacheDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableHardFastCacheDisks(IOTracker& iot) const;
    // The bits of the manager's critical-disk map.
    UINT32 getNumberOfCriticalDisks(IOTracker& iot) const;
    // The lowest logical disk of a bitmap; one without a bit below 24 is an
    // assertion.
    static UINT16 ldNumFromBm(UINT32 bitmap);

    // --- Critical-disk map and critical reboot (DiskPackCritical.cpp) ---
    // Recomputes which disks the pack cannot lose and keeps the answer:
    // by a walk of the zone table (counts refreshed unless `locksHeld`:
    // the caller holds the zone-table lock and the DIS lock), or from the
    // zone manager's cached answer with `useCache`. A critical disk found
    // missing reboots the unit; a changed map is passed to the metadata
    // journal as slots.
    void updateCriticalDiskMap(IOTracker& iot, bool locksHeld, bool useCache, BgSched::BackgroundProcess* bgp);
    // Bit n set: the pack cannot lose logical disk n; 0 until the first
    // recomputation of a pack.
    UINT32 getCriticalDiskMap() const { return mCriticalDiskMap.load(); }
    // Reboots the unit, and does not return, when the logical disk is
    // critical. The caller holds the DIS lock.
    void rebootIfCritical(UINT16 ld) const;
    StatusCode setDiskPackName(const char* name);
    // Copies the loaded pack's name (at most 32 bytes, zero-padded);
    // DiskPackNotLoaded, with `buffer` unchanged, without a pack.
    StatusCode getDiskPackName(char* buffer, int size) const;

    // --- Write-cache flush (DiskPackFlush.cpp) ---
    // The disk manager's flush of one logical disk's slot; DiskNotPresent
    // for one without a container (an expunged one is flushed).
    StatusCode flush(UINT16 ld, IOTracker& iot) const;
    // Flushes the disks of the logical disks whose bits are set, retrying
    // every tick while any fails (a critical one missing reboots the unit),
    // a slot that stays not present power-cycled every 5 seconds. Gives up
    // after kFlushGiveUpSeconds with the last failure.
    [[nodiscard]] StatusCode flushSpecificDisks(UINT32 ldBitmap, IOTracker& iot) const;
    // Every disk of the pack.
    [[nodiscard]] StatusCode flushDisks(IOTracker& iot) const;
    static constexpr UINT32 kFlushGiveUpSeconds = 60;

    // --- Identity and geometry (DiskPackQueries.cpp) ---
    DiskPackId getDiskPackId(IOTracker& iot) const;
    StatusCode getPackLayoutVersion(IOTracker& iot, UINT16& major, UINT16& minor) const;
    // The two region-metadata LBAs of a logical disk's record.
    StatusCode getRMLBA(UINT16 ld, UINT32& lba0, UINT32& lba1, IOTracker& iot) const;
    // Records them and writes the logical disk's copies.
    StatusCode updateRMLBA(IOTracker& iot, UINT16 ld, UINT32 lba0, UINT32 lba1);
    // The record of the slot's disk: the loaded pack's with `useLoaded`,
    // else read from the disk.
    StatusCode getRawDisInfo(UINT16 slot, IXODiskPackInfoStruct& info, UINT32& lba0, UINT32& lba1, bool useLoaded);
    // The capacity in sectors of the logical disk's present disk.
    StatusCode getCapacity(UINT16 ld, UINT64* sectors, IOTracker& iot) const;
    bool isDiskSSD(UINT16 ld, IOTracker& iot) const;
    // The disk pack manager's metadata areas on a disk: 3, each the 128
    // sectors that end where its DIS range ends.
    UINT32 getDPMMetaDataCount(UINT16 ld) const;
    StatusCode getDPMMetaDataLBA(UINT16 ld, UINT16 area, UINT32& lba, UINT32& count, IOTracker& iot) const;
    // Zone-table copy locations 0 to 2 (memory only): InternalError above
    // 2; RM_ZISInvalidRegion, with the outputs written, when never set.
    StatusCode getZMInfo(UINT32 index, UINT16& ld, UINT32& region, IOTracker& iot) const;
    // InternalError when no pack is loaded or loading.
    StatusCode setZMInfo(UINT32 index, UINT16 ld, UINT32 region, IOTracker& iot);

    // --- Discovery, choice and start (DiskPackDiscovery.cpp,
    // DiskPackChoice.cpp, DiskPackStart.cpp, DiskPackChange.cpp) ---
    // The disk manager's ready disks by slot.
    using DiskMap = std::unordered_map<unsigned short, const DiskIdentifier*>;
    // Examines every disk of the map into the candidate packs and the disks
    // for re-use; the caller has emptied both.
    void discoverAllDisRecords(DiskMap disks, bool clearDisk);
    // Puts the pack to load into the record (or the new pack's identity);
    // true when a new pack is being made.
    bool chooseCandidatePack(DiskMap disks, bool clearDisk);
    // Whether this firmware reads the record's layout word.
    bool understandLayout();
    // Whether enough of the chosen pack is present to load it (a read-only
    // load asks the zone manager), and whether its records need writing.
    bool packViable(bool& updateNeeded);
    // The start: discovery, the choice, the commit, the disks for re-use
    // taken in, the records written and the second load stage.
    void doWarmStart(bool clearDisk, bool coldStart);
    // The identity of a new pack made of the map's disks.
    std::unique_ptr<DIS> createNewDiskPack(DiskMap disks);
    // Empties the candidate packs and the disks for re-use, with their
    // records.
    void forgetDiscovery();
    const CandidatePackList& candidatePacks() const { return mCandidatePackList; }
    const AvailableDiskList& availableDisks() const { return mAvailableDiskList; }

    // --- DIS records on disk (DisRead.cpp, DisWrite.cpp) ---
    // Scans range 0-2 of the container's disk (its `slot`, `disLba` and
    // `disLbaEnd` set) for the newest valid copy not older than the
    // container's `iteration`, which then refreshes the container. The new
    // record, owned by the caller, or null; the range's unusable bit is set
    // when none of its sectors reads.
    DIS* findDisInRange(DIS::LogicalDiskContainer* container, UINT32 range);
    // Examines the disk in a slot: its ranges placed, the three copies read
    // and settled, the container's flags adjusted (with `checkFast`, the
    // fast-disk state too). The record found, owning `container`, or null,
    // with `container` the caller's.
    DIS* discoverDis(UINT16 slot, DIS::LogicalDiskContainer*& container, bool checkFast);
    // What discoverDis hands out for one disk, handed on.
    using DiskExamined = std::function<void(UINT16 slot, DIS* found, DIS::LogicalDiskContainer* container)>;
    // discoverDis on each slot in turn, `examined` called after each; the
    // disks' ranges are all read first, together, so that the disks' reads
    // overlap.
    void discoverDisks(std::span<const UINT16> slots, bool checkFast, const DiskExamined& examined);
    // DIS::updateDis on the pack's record in a transaction of its own.
    StatusCode updateDis(DIS::LogicalDiskContainer* container, bool bumpGen);
    // Posts the repair event when a copy waits to be rewritten and no
    // repair is pending.
    void checkDisRepair();
    // Whether the container's disk seeks fast enough to be a fast disk.
    bool isDiskTransactional(DIS::LogicalDiskContainer& container);

private:
    // The disk's examination once its ranges are in the disk-LBA cache.
    DIS* examineDisk(UINT16 slot, DIS::LogicalDiskContainer*& container, bool checkFast);
    // discoverDis's reading of the three ranges, and its fast-disk check.
    DIS* readDisRanges(DIS::LogicalDiskContainer& container);
    void reconcileFastDisk(DIS::LogicalDiskContainer& container, DIS* found);

public:
    // --- I/O by logical disk (DiskPackIO.cpp) ---
    // The logical disk's slot, for a present, not expunged disk; the LBA is
    // not changed. DiskNotPresent otherwise.
    StatusCode readData(UINT16 ld, DataWindow& window, const UINT64& lba, IOTracker& iot) const;
    StatusCode writeData(UINT16 ld, DataWindow& window, const UINT64& lba, IOTracker& iot) const;
    // Each request's slot is filled from its logical disk; one without a
    // disk gets DiskNotPresent and is not issued. A read's `meanwhile` runs
    // while the disks read (see DiskManager::ParallelDiskIO).
    StatusCode readDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot,
                                const std::function<void()>& meanwhile = nullptr) const;
    StatusCode writeDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot) const;
    StatusCode readDataFastest(_IORequest* requests, UINT32 count, IOTracker& iot) const;
    StatusCode readDataFastestParallel(_IORequest* requests, UINT32 count, UINT32 groupSize, IOTracker& iot) const;
    // Sectors of a logical disk through the disk-LBA metadata cache, within
    // the transaction; a write is durable with its commit.
    StatusCode readThroughCache(void* buffer, int sectors, UINT16 ld, const UINT64& lba, IOTracker& iot) const;
    StatusCode writeThroughCache(void* buffer, int sectors, UINT16 ld, const UINT64& lba, IOTracker& iot) const;
    void unmapDiskBlocks(UINT16 ld, UINT64 lba, UINT32 sectors, IOTracker& iot) const;

    // --- Hot plug in the pack (PackHotPlug.cpp) ---
    // What happened in a slot; printed "ADD", "REMOVE", "EXPUNGE" and, for 3
    // and any other value, "POWER_CYCLE".
    enum hotOperation : int { ADD = 0, REMOVE = 1, EXPUNGE = 2, POWER_CYCLE = 3 };
    // Brings the pack's record up to date with a disk added to a slot (a new
    // logical disk, or a refusal that marks the slot), removed from it,
    // expunged, or power-cycled (removed, the slot's power cycled); on the
    // event thread. Without a loaded pack an addition or removal starts a
    // warm start instead. Callers learn the outcome from the pack state. A
    // critical disk's removal reports the pack non-viable and does not
    // return.
    void hotPlug(unsigned short slot, hotOperation op);
    // The disk manager's report: operation 0 (ADD) or 1 (REMOVE).
    void hotPlug(unsigned short slot, int operation) override { hotPlug(slot, static_cast<hotOperation>(operation)); }
    // Whether the disk newly in the slot may be added: not already in the
    // pack, a DIS range usable, and the 64 KiB behind ranges 0 and 1
    // qualified (and left as they were).
    bool isDiskUsable(unsigned short slot) override;
    // The last disk removed, come back as a new logical disk whose data may
    // be brought up to date instead of rebuilt: NoMoreLogicalDisks unless
    // such a resync is available.
    StatusCode getResyncDisk(UINT16& removedLd, UINT16& newLd, UINT32& flushTime, IOTracker& iot) const;
    // The returning disk is up to date: no resync available any more.
    void resyncDone();

private:
    // The additions and removals of hotPlug; true when the pack changed
    // far enough for a DIS repair check.
    bool addDiskInSlot(UINT16 slot);
    bool refusedAddition(UINT16 slot, const DIS::LogicalDiskContainer& container);
    void checkFastResync(UINT16 slot, DIS::LogicalDiskContainer& container, const DiskPackId& found, bool hasDis);
    void joinPack(UINT16 slot, std::unique_ptr<DIS::LogicalDiskContainer> container);
    void afterJoining(UINT16 slot, UINT16 ld, bool fastResync);
    bool removeFromSlot(UINT16 slot, hotOperation op);
    bool takeOutOfPack(UINT16 slot, hotOperation op);
    // The removal's changes of the record, within the transaction; false
    // when the slot's container had gone.
    bool dropFromRecord(UINT16 slot, UINT16 ld, hotOperation op, IOTracker& iot);

public:
    // --- Expunge and deletion of disks (DiskExpunge.cpp) ---
    // What travels with an expunge event, from its request to its worker.
    struct ExpungeParams {
        UINT16 ldNum = 0;
        UINT16 slot = 0;
        // At most 31 characters.
        char reason[32] = {};
        // A delayed expunge whose deferred event looks for this disk again.
        bool afterDelay = false;
        DiskIdentifier awaited;
    };
    static constexpr unsigned long kExpungeDelaySeconds = 60;
    // The requests post the expunge event (3 physical, 4 logical) and
    // return Success at once: the expunge is carried out on the event thread.
    StatusCode expungePhysicalDisk(UINT16 slot, const char* reason);
    StatusCode expungeLogicalDisk(UINT16 ld, const char* reason);
    // Marks the slot's logical disk for a delayed expunge and posts event 3;
    // DiskNotPresent when no logical disk is in the slot.
    StatusCode expungePhysicalDiskWithDelay(UINT16 slot, const char* reason);
    // The workers. The physical one finds the slot's logical disk; one
    // marked for a delayed expunge is looked for again after
    // kExpungeDelaySeconds, by a deferred event that keeps the record
    // (Success then). The logical one marks the disk's own copies
    // DIS_EXPUNGED with the reason, writes them and takes the disk out of
    // the pack; ExpungeDeclined for a disk the zone manager cannot lose.
    StatusCode expungePhysicalDisk(ExpungeParams& params);
    StatusCode expungeLogicalDisk(ExpungeParams& params);
    // Events 3 and 4: the worker on the poster's record, freed afterwards
    // unless a delayed expunge has posted it again.
    void runExpungeEvent(EVENT_TYPE event, ExpungeParams* params);
    // Whether an expunge of the logical disk has been posted and not yet
    // carried out, and why.
    bool expungeRequested(UINT16 ld, const char** reason = nullptr) const;
    // The zone manager drops a disk that holds no data: out of the pack's
    // members and critical disks, every disk's record rewritten.
    // DiskNotPresent for a logical disk that is not a member.
    StatusCode deleteLogicalDisk(UINT16 ld, IOTracker& iot, BgSched::BackgroundProcess* bgp);
    // The logical disks deleteLogicalDisk deleted, in order.
    std::vector<UINT16> deletedLogicalDisks() const;
    // A disk error the error policy found in the pack manager's blocks: a
    // DIS copy is marked for repair (a flush time-out rewrites the disk's
    // copies at once); soft errors and other blocks are ignored.
    void outOfBandError(UINT16 ld, UINT64 lba, DiskErrorReporter::errorType type, StatusCode status);

private:
    void postExpunge(EVENT_TYPE event, ExpungeParams* params);
    void forgetExpunge(const ExpungeParams* params);
    // Posts the record again after the delay, to look for its disk.
    StatusCode deferExpunge(ExpungeParams& params);
    // Marks the logical disk expunged and writes its copies; its slot, or
    // kSlotCount when it has no container. The caller holds the DIS lock.
    UINT16 markExpunged(UINT16 ld, const char* reason, IOTracker& iot);
    // Out of the members and critical disks, its container gone; false,
    // reported, for a logical disk that is not a member. The caller holds
    // the DIS lock.
    bool dropLogicalDisk(UINT16 ld);
    // Marks the copy that starts at the LBA for repair, if one does.
    void markBadCopy(DIS::LogicalDiskContainer& container, UINT64 lba);

public:
    // --- Disk qualification and disk tests (DiskQualification.cpp) ---
    // Overwrites 64 KiB at `lba` of the slot's drive with a pattern, flushes
    // the drive and reads the pattern back, then writes back and flushes
    // what the area held: ReadError, WriteError, MediaError (read back
    // wrong) or DiskNotPresent (the drive gone), each posted to the event
    // log; OutOfSpace without a buffer.
    [[nodiscard]] StatusCode qualifyDiskDestructive(UINT16 slot, UINT64 lba) const;
    // The average time in microseconds of eight reads half the slot's disk
    // apart (traced); all ones when the test cannot run.
    UINT64 perfTestDisk(UINT16 slot) const;
    // "seekTest <slot>" and "stressDisks ...": intrusive, the seek test
    // competes with host I/O, the stress with a read share below 100 writes
    // into unallocated regions of the pack's disks.
    static int seekTestCommandHandler(int argc, char** argv, std::ostream& out);
    static int stressDisksCommandHandler(int argc, char** argv, std::ostream& out);

    // --- DIS console commands (DisCommands.cpp) ---
    // "disDump <slot> <start LBA> <number of records>": the sectors shown as
    // records, unchecked. "wipeDisk <slot>": intrusive, a member of the pack
    // expunged first, then the three areas over the DIS ranges overwritten.
    static int disDumpCommandHandler(int argc, char** argv, std::ostream& out);
    static int wipeDiskCommandHandler(int argc, char** argv, std::ostream& out);
    // The first LBAs of the three 2048-sector areas wipeDisk writes on a disk
    // of `capacity` sectors; the last ends within the disk.
    static constexpr UINT32 kWipeAreaCount = 3;
    static void wipeAreas(UINT64 capacity, UINT64 (&first)[kWipeAreaCount]);

    // --- Consistency checks, dump and timings (DiskPackDump.cpp) ---
    // With a pack loaded, the external check; DiskPackNotLoaded otherwise.
    StatusCode internalConsistencyCheck(std::ostream& os) override;
    // Rediscovers the disks under hotPlugLock and the shared DIS lock and
    // marks for repair every logical disk whose records on its disk are
    // missing, older or another pack's; starts the repair. Never writes a
    // disk or clears a flag; Success once a pack is loaded.
    StatusCode externalConsistencyCheck(std::ostream& os) override;
    // The load state, and with a valid state the pack's picture: its id,
    // counts (not while locks are bypassed), critical disks, the logical to
    // physical mapping both ways, the resync record and, `verbose`, the
    // pack's record.
    void Dump(std::ostream& os, bool verbose) const;
    // The nine timing accumulators printed (`summary`: short form) or, with
    // `reset`, cleared without output.
    void PerfInfo(std::ostream& os, bool summary, bool reset);

private:
    DiskPackManager();

    // Success while the API point is dormant, else its code, traced.
    StatusCode injectedError(UINT32 point, StatusCode code) const;
    // The slot of a logical disk that is not expunged and has not left the
    // loaded pack, under the shared DIS lock of the tracker; DiskNotPresent
    // otherwise.
    StatusCode usableSlot(UINT16 ld, UINT16& slot, IOTracker& iot) const;
    // The container a transfer may go to, as usableSlot decides, or null;
    // the caller holds the DIS lock.
    const DIS::LogicalDiskContainer* usableContainer(UINT16 ld) const;
    // The logical disk's disk has been through a hot plug since the pack
    // was loaded; the caller holds the DIS lock.
    bool leftLoadedPack(UINT16 ld) const { return ld < DIS::maxLogicalDisks && (mLeftLoadedPack & (1U << ld)) != 0; }
    // A call on one logical disk: the API point (DiskNotPresent when it
    // fires), the usable slot, then `transfer` on that slot.
    template <typename Transfer>
    StatusCode onUsableSlot(const char* name, UINT32 point, UINT16 ld, const UINT64& lba, IOTracker& iot,
                            Transfer transfer) const;
    // Fills each request's slot from its logical disk under the shared DIS
    // lock; one without a usable disk gets DiskNotPresent, the result then.
    StatusCode mapRequests(_IORequest* requests, UINT32 count, IOTracker& iot) const;
    // A batch: the API point (NotExecuted when it fires), the requests
    // mapped, then `issue` given the mapping's result.
    template <typename Issue>
    StatusCode onMappedRequests(const char* name, UINT32 point, _IORequest* requests, UINT32 count, IOTracker& iot,
                                Issue issue) const;
    // The logical disk's container with its disk present and still in the
    // loaded pack, or null; the caller holds the DIS lock.
    DIS::LogicalDiskContainer* presentContainer(UINT16 ld) const;
    // A query of one logical disk's record: the API point (DiskNotPresent
    // when it fires), the record under the shared DIS lock of the tracker,
    // then `read` on it; DiskNotPresent for a disk without a record.
    template <typename Read>
    StatusCode readRecord(UINT32 point, UINT16 ld, IOTracker& iot, Read read) const;
    // Appends, in logical-disk order, the present disks whose flags pass.
    StatusCode appendPresent(std::vector<UINT16>& disks, IOTracker& iot, bool (*select)(UINT32 flags)) const;
    // The number of present disks whose flags pass.
    UINT32 countPresent(IOTracker& iot, bool (*select)(UINT32 flags)) const;

    // The logical disk's container, or null; 24 or more is an assertion.
    // The caller holds the DIS lock.
    DIS::LogicalDiskContainer* ldContainer(UINT16 ld) const;
    // The slot of every present logical disk of the bitmap, each logical
    // disk by its slot; rebootIfCritical for a member without a container.
    UINT32 flushSlots(UINT32 ldBitmap, UINT16 (&ldOfSlot)[kSlotCount], IOTracker& iot) const;
    // A flush attempt's failing slots: warned about every 60th attempt, a
    // slot not present checked for criticality and power-cycled once the
    // last power cycle is older than 5 seconds. The last failure.
    StatusCode retryFailedSlots(UINT32 slots, const UINT16 (&ldOfSlot)[kSlotCount],
                                const StatusCode (&statuses)[kSlotCount], UINT32 attempt, UINT32& lastPowerCycle,
                                IOTracker& iot) const;
    // The critical disks of the candidates, as the zone manager counts them.
    UINT32 criticalDisks(UINT32 candidates, bool locksHeld, bool useCache, IOTracker& iot,
                         BgSched::BackgroundProcess* bgp) const;
    // Reboots when a critical logical disk of the list has no disk.
    void rebootIfCriticalMissing(const std::vector<UINT16>& lds, UINT32 critical, bool locksHeld, IOTracker& iot) const;
    // The slots of the critical logical disks that have a container.
    UINT32 criticalSlots(UINT32 critical, bool locksHeld, IOTracker& iot) const;

    DIS mDis;
    std::atomic<UINT32> mCriticalDiskMap{0};
    LockObject mHotPlugLock{"lDPMhotPlug", 23};
    PerfAccumulator mTimings[kTimingCount];
    LoadFailureReason mLoadFailureReason = NO_SPECIFIC_ERROR;
    bool mInitialized = false;
    bool mLoadLockedOut = false;
    bool mLoadPastCommitPoint = false;
    // Hot plug's record of the last disk removed from the pack, for a quick
    // resynchronisation should it come back; no record while
    // mLastFlushTime is 0.
    bool mResyncAvailable = false;
    DiskIdentifier mLastRemovedWWN;
    UINT16 mLastRemovedLd = DIS::maxLogicalDisks;
    UINT16 mResyncNewLd = DIS::maxLogicalDisks;
    UINT32 mLastFlushTime = 0;
    std::vector<UINT16> mDeletedDisks;
    // Expunge records posted and not yet taken by their worker.
    mutable std::mutex mExpungesLock;
    struct PostedExpunge {
        bool physical;
        const ExpungeParams* params;
    };
    std::vector<PostedExpunge> mPostedExpunges;
    // Bit n: logical disk n's slot saw a hot plug while the pack was loaded.
    UINT32 mLeftLoadedPack = 0;
    bool mDiskPackLoaded = false;
    bool mDiskPackLoading = false;
    bool mColdStartComplete = false;

    // --- Discovery, choice and start ---
    // The disk joins a candidate of its pack identity, or starts one.
    void joinCandidate(std::unique_ptr<DIS> found, bool cacheSlot);
    // Whether discovery refuses the slot's disk, and says why.
    bool refusedDisk(UINT16 slot, const DIS* found, const DIS::LogicalDiskContainer& container, bool clearDisk);
    bool refusedMember(UINT16 slot, const DIS::LogicalDiskContainer& container, bool clearDisk);
    // The record takes a candidate's global part and containers.
    void adoptCandidate(DIS& candidate);
    // The record emptied: nothing of the refused packs stays.
    void clearMasterDis();
    // Every container of the pack to the disks for re-use.
    void markForReuse(DIS& pack);
    // The choice among the candidates: false.
    bool chooseExistingPack();
    // The new pack's identity and its logical disks numbered: true when a
    // disk was numbered or waits to be taken in.
    bool makeNewPack(const DiskMap& disks, bool clearDisk);
    // The cache-slot candidates ahead of the first ordinary one move to the
    // end, latest first.
    void orderCandidates();
    // The read-only load's checks; false with the reason set.
    bool readOnlyLoadUsable();
    bool migrationAllowed();
    // Discovery, the choice and the commit under hotPlugLock; false when
    // nothing is to be loaded.
    bool startUnderHotPlugLock(const char* prefix, bool clearDisk);
    // The commit and what follows it, under hotPlugLock.
    void commitToPack(const char* prefix, bool newPack, bool updateNeeded);
    void absorbAvailableDisks(const char* prefix, bool& updateNeeded);
    // The one candidate found on resume is the loaded pack, disk for disk;
    // its copies marked bad are marked for repair in the loaded pack.
    bool sameAsLoadedPack(const DIS& found);

    CandidatePackList mCandidatePackList;
    AvailableDiskList mAvailableDiskList;

    // --- Dump (DiskPackDump.cpp) ---
    // The counts and the missing logical disks; the dump's critical-disk
    // verdicts; with the DIS lock held, the mapping both ways and the
    // resync record.
    void dumpCounts(std::ostream& os, IOTracker& iot) const;
    void dumpCriticalDisks(std::ostream& os) const;
    void dumpTranslations(std::ostream& os) const;
    void dumpResync(std::ostream& os) const;
};

// --- Dump (DiskPackDump.cpp) ---
// The manager's verbose dump.
std::ostream& operator<<(std::ostream& os, const DiskPackManager& manager);
