// The disk pack identity record (DIS): the pack's identity and its logical
// disks, as stored on every disk of the pack. The global part (pack id,
// layout, generation, members, name, zone-table copy locations) is the same
// on every disk; each logical disk's container holds what is particular to
// its disk: its number, flags, write counter, region-metadata LBAs, expunge
// reason and where its three copies lie. Each disk holds three copies, one
// in each of three DIS ranges (start, middle and end of the disk); the
// blocks are laid out in DisBlocks.h, read by discovery and written here.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "ixo/debug/ErrorInjection.h"
#include "ixo/diskpack/DiskPackId.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/StatusCode.h"

class DisCopyBatch;

class DIS {
public:
    static constexpr UINT32 maxLogicalDisks = 24;
    // The disk pack manager's metadata areas (the DIS ranges) on each disk.
    static constexpr UINT32 kDisRangeCount = 3;
    static constexpr UINT32 kDisRangeSectors = 128;
    // One copy: a 4096-byte block, whose first sector holds the record.
    static constexpr UINT32 kDisBlockBytes = 4096;
    static constexpr UINT32 kDisBlockSectors = 8;
    static constexpr UINT32 kZisLocationCount = 3;
    // The layout version of a new pack: major 0, minor 37.
    static constexpr UINT32 kNewPackLayout = 37;
    // A container's slot before a disk is assigned.
    static constexpr UINT16 kNoSlot = 99;
    static constexpr UINT32 kGlobalLength = 100;
    static constexpr UINT32 kGlobalSignature = 0xFEEDBEEF;
    static constexpr UINT32 kLocalSignature = 0xDEADC01D;
    static constexpr UINT32 kExtensionSignature = 0xFACEBEAD;

    // The record format this firmware writes, the old one it still reads,
    // and the first that carries the global checksum.
    static constexpr UINT32 kDisVersion = 19;
    static constexpr UINT32 kLegacyDisVersion = 16;
    static constexpr UINT32 global_checksum_dis_version = 19;

    // Flags of a logical disk. A bad copy is rewritten by repair; an
    // unusable range is written no more.
    static constexpr UINT32 DIS0_BAD = 0x00000001;
    static constexpr UINT32 DIS1_BAD = 0x00000002;
    static constexpr UINT32 DIS2_BAD = 0x00000004;
    static constexpr UINT32 DIS_BAD_COPY_MASK = 0x00000007;
    static constexpr UINT32 DIS_RANGE0_BAD = 0x00000008;
    static constexpr UINT32 DIS_RANGE1_BAD = 0x00000010;
    static constexpr UINT32 DIS_RANGE2_BAD = 0x00000020;
    static constexpr UINT32 DIS_RANGE_BAD_MASK = 0x00000038;
    static constexpr UINT32 DIS_FAST_DISK = 0x02000000;  // solid-state
    static constexpr UINT32 DIS_HARD_CACHE = 0x04000000; // memory only
    static constexpr UINT32 DIS_SOFT_CACHE = 0x08000000; // memory only
    static constexpr UINT32 DIS_EXPUNGED = 0x80000000;
    // Flags of the pack, memory only. DIS_UNKNOWN (a record newer than this
    // firmware) and DIS_NEEDS_REPAIR (a copy to rewrite) are flags of a
    // logical disk as well, with the same values.
    static constexpr UINT32 DIS_UPDATE_GLOBAL = 0x00000100;
    static constexpr UINT32 DIS_UNKNOWN = 0x01000000;
    static constexpr UINT32 DIS_REWRITE_ALL = 0x10000000;
    static constexpr UINT32 DIS_UNDER_REPAIR = 0x20000000;
    static constexpr UINT32 DIS_NEEDS_REPAIR = 0x40000000;

    // The bad-copy and unusable bits of range r.
    static constexpr UINT32 badCopyBit(UINT32 range) { return DIS0_BAD << range; }
    static constexpr UINT32 rangeBadBit(UINT32 range) { return DIS_RANGE0_BAD << range; }

    // The record of one logical disk.
    class LogicalDiskContainer {
    public:
        LogicalDiskContainer() = default;
        LogicalDiskContainer(const LogicalDiskContainer&) = default;
        LogicalDiskContainer& operator=(const LogicalDiskContainer&) = default;
        virtual ~LogicalDiskContainer() = default;

        // Places the three DIS ranges on a disk of `capacity` sectors.
        void PlaceDisRanges(UINT64 capacity);
        bool IsExpunged() const { return (flags & DIS_EXPUNGED) != 0; }
        // Takes a record's local part and extension (its flags, beside the
        // unusable ranges already found); slot and copy positions stay.
        void takeRecord(const LogicalDiskContainer& record);

        UINT16 ldNum = 0;
        UINT32 logicalDiskBm = 0;
        UINT32 flags = 0;
        UINT32 iteration = 1;
        UINT32 rmLba[2] = {0, 0};
        UINT32 sig1 = kLocalSignature;
        // The local checksum of the last write or read.
        UINT32 checksum = 0;
        UINT32 sig3 = kExtensionSignature;
        UINT32 extVersion = 1;
        UINT32 extChecksum = 0;
        char expungeReason[32] = "NOT EXPUNGED";
        UINT32 disLba[kDisRangeCount] = {};
        UINT32 disLbaEnd[kDisRangeCount] = {};
        UINT16 slot = kNoSlot;
        // An expunge was asked for and waits to be carried out.
        UINT8 delayedExpunge = 0;
        UINT8 fastResync = 0;
    };

    struct ZisLocation {
        UINT16 ld = 0;
        UINT32 rn = 0;
    };

    DIS() = default;
    virtual ~DIS() = default;
    DIS(const DIS&) = delete;
    DIS& operator=(const DIS&) = delete;

    // The "updateDis.<ld>" points, declared when first asked for: most
    // records, made by discovery's scans and dropped, never need them.
    ErrorInjection& GetErrorInjection();

    // Takes another record's global part and pack flags (the containers,
    // the lock and the injection points stay this record's own).
    void copyGlobal(const DIS& other);

    // --- Writing (DisWrite.cpp) ---
    // Raises the container's `iteration` and writes its three copies within
    // the tracker's transaction; the caller holds `globalDISLock`
    // exclusively. A copy that fails is marked for repair; Success while at
    // least one was written, else the last failure (WriteError when every
    // range is unusable). `expunge` only changes the wording of the log.
    [[nodiscard]] StatusCode updateSingleDis(LogicalDiskContainer* container, IOTracker& iot, bool expunge);
    // Writes one logical disk, or every one when `container` is null or the
    // global part changed (DIS_UPDATE_GLOBAL); a pack-wide write raises the
    // generation when `bumpGen`, and rolls back the disks already written
    // when one fails. With `lockHeld` the caller holds `globalDISLock`
    // exclusively, otherwise it is taken for the tracker's transaction.
    [[nodiscard]] StatusCode updateDis(LogicalDiskContainer* container, IOTracker& iot, bool bumpGen, bool lockHeld);
    // Moves or rewrites the copies marked bad, gives up full ranges and
    // expunges a disk with none left; on the event thread.
    void repairDis();

    // Back to the empty record of a unit with no pack: no containers, the
    // constructor's global values. The caller holds `globalDISLock` or no
    // other thread uses the record.
    void Reset();

    // The caller holds `globalDISLock` exclusively; it is released while the
    // region manager works and taken again.
    // Gives the container the lowest free logical disk number, enters it,
    // and has the region manager create its metadata (the container's
    // `rmLba` pair is filled) and, when `packLoaded`, load the disk.
    // NoMoreLogicalDisks without a free number; DiskError, with the entry
    // undone and `container` still the caller's, when the region manager
    // fails. On success the record owns the container and `ld` is its number.
    StatusCode addLogicalDisk(std::unique_ptr<LogicalDiskContainer>& container, bool packLoaded, UINT16& ld);
    // Enters an existing logical disk's record under its own `ldNum` (the
    // pack's records as discovery reads them); InternalError for a number
    // of 24 or more or one already in use.
    StatusCode installLogicalDisk(const LogicalDiskContainer& container);
    // Enters a container read from its disk under its `ldNum` (below 24,
    // asserted) and owns it; the members' bitmap is the record's own.
    void enterContainer(LogicalDiskContainer* container);
    // Drops the container of the disk in a slot; the disk stays a member of
    // the pack, now missing. DiskNotPresent when no container has the slot.
    StatusCode removeDiskInSlot(UINT16 slot);

    // The container of a logical disk, or null. The caller holds
    // `globalDISLock` (or no other thread changes the record).
    LogicalDiskContainer* container(UINT16 ld) const;
    LogicalDiskContainer* containerInSlot(UINT16 slot) const;
    // Bit n set: logical disk n belongs to the pack.
    UINT32 logicalDiskBm() const { return mLogicalDiskBm; }
    void setLogicalDiskBm(UINT32 bitmap) { mLogicalDiskBm = bitmap; }

    // A zone-table copy location, memory only; InternalError for an index
    // above 2, RM_ZISInvalidRegion (with the outputs written) when the
    // recorded region is 0.
    StatusCode getZMInfo(UINT32 index, UINT16& ld, UINT32& rn) const;
    StatusCode setZMInfo(UINT32 index, UINT16 ld, UINT32 rn);
    // Location 0-2 as records hold it (asserted index).
    ZisLocation& zisLocation(UINT32 index);
    const ZisLocation& zisLocation(UINT32 index) const;

    // The global part. `checksum` is that of the last block written or
    // read; `length` counts the global part from `checksum` on.
    UINT32 checksum = 0;
    UINT32 length = kGlobalLength;
    UINT32 version = kDisVersion;
    DiskPackId packId;
    // The layout version: major in the high 16 bits, minor in the low.
    UINT32 layout = kNewPackLayout;
    UINT32 generation = 0;
    // Bit n set: the pack cannot lose logical disk n.
    UINT32 criticalDiskBm = 0;
    char name[32] = "Zelko";
    // Pack flags (DIS_UPDATE_GLOBAL ... DIS_NEEDS_REPAIR).
    UINT32 flags = 0;
    // The pack's region size in bytes (0: the region manager's default).
    UINT32 regionSize = 0;

    // Guards the record and everything derived from it: readers hold it
    // shared with their transaction, writers exclusively.
    mutable ExtendingLockObject globalDISLock{"eGlobalDIS", 54};

    // The block buffer of reads and writes of this record's copies.
    UINT8* scratch() { return mScratch; }

    // --- Printing (DisCommands.cpp) ---
    // The global signature as a sector read by the console holds it; the
    // records themselves are checked against kGlobalSignature.
    UINT32 sig0 = kGlobalSignature;

private:
    // updateDis of one logical disk, and of the whole pack.
    StatusCode updateOneLogicalDisk(LogicalDiskContainer* container, IOTracker& iot);
    StatusCode updateAllLogicalDisks(IOTracker& iot, bool bumpGen);
    void rollBack(UINT16 failedLd, IOTracker& iot, std::string& message);
    // The LD's copies staged in the batch (the index of the first), and
    // their verdict once the batch went out.
    size_t stageCopies(LogicalDiskContainer& container, IOTracker& iot, DisCopyBatch& batch);
    StatusCode judgeCopies(LogicalDiskContainer& container, const DisCopyBatch& batch, size_t copy, bool expunge);
    void rewriteCommitted(LogicalDiskContainer* container);
    void relocateBadCopies(LogicalDiskContainer& container);
    // The region manager's part of adding a disk: create its metadata
    // (filling `rmLba`) and load it when a pack is loaded.
    StatusCode createOnRegionManager(LogicalDiskContainer& container, bool packLoaded);

    UINT32 mLogicalDiskBm = 0;
    std::array<ZisLocation, kZisLocationCount> mZisLocation{};
    std::array<std::unique_ptr<LogicalDiskContainer>, maxLogicalDisks> mLogicalDisk{};
    ErrorInjection mErrorInjection;
    std::once_flag mPointsDeclared;
    alignas(32) UINT8 mScratch[kDisBlockBytes] = {};
};

// --- Printing (DisCommands.cpp) ---
// The record's global part and its containers in logical-disk order, and
// one container; the container's printer leaves the stream's number base,
// width and fill as it found them.
std::ostream& operator<<(std::ostream& os, const DIS& dis);
std::ostream& operator<<(std::ostream& os, const DIS::LogicalDiskContainer& container);
