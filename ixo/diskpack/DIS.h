// The disk pack identity record (DIS): the pack's identity and its logical
// disks, as stored on every disk of the pack. Here it holds the records in
// memory only: the pack id, layout version, name and the zone-table copy
// locations of the global part, and one container per logical disk with its
// slot, flags and region-metadata LBAs, which pack discovery hands in.
// TODO(diskpack): the on-disk blocks, their reading, writing and repair.
#pragma once

#include <array>
#include <memory>

#include "ixo/debug/ErrorInjection.h"
#include "ixo/diskpack/DiskPackId.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/StatusCode.h"

class DIS {
public:
    static constexpr UINT32 maxLogicalDisks = 24;
    // The disk pack manager's metadata areas (the DIS ranges) on each disk.
    static constexpr UINT32 kDisRangeCount = 3;
    static constexpr UINT32 kDisRangeSectors = 128;
    static constexpr UINT32 kZisLocationCount = 3;
    // The layout version of a new pack: major 0, minor 37.
    static constexpr UINT32 kNewPackLayout = 37;
    // A container's slot before a disk is assigned.
    static constexpr UINT16 kNoSlot = 99;

    // Flags of a logical disk.
    static constexpr UINT32 DIS_FAST_DISK = 0x02000000;  // solid-state
    static constexpr UINT32 DIS_HARD_CACHE = 0x04000000; // memory only
    static constexpr UINT32 DIS_SOFT_CACHE = 0x08000000; // memory only
    static constexpr UINT32 DIS_EXPUNGED = 0x80000000;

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

        UINT16 ldNum = 0;
        UINT32 logicalDiskBm = 0;
        UINT32 flags = 0;
        UINT32 iteration = 1;
        UINT32 rmLba[2] = {0, 0};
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

    DIS();
    virtual ~DIS() = default;
    DIS(const DIS&) = delete;
    DIS& operator=(const DIS&) = delete;

    ErrorInjection& GetErrorInjection() { return mErrorInjection; }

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
    // Drops the container of the disk in a slot; the disk stays a member of
    // the pack, now missing. DiskNotPresent when no container has the slot.
    StatusCode removeDiskInSlot(UINT16 slot);

    // The container of a logical disk, or null. The caller holds
    // `globalDISLock` (or no other thread changes the record).
    LogicalDiskContainer* container(UINT16 ld) const;
    LogicalDiskContainer* containerInSlot(UINT16 slot) const;
    // Bit n set: logical disk n belongs to the pack.
    UINT32 logicalDiskBm() const { return mLogicalDiskBm; }

    // A zone-table copy location, memory only; InternalError for an index
    // above 2, RM_ZISInvalidRegion (with the outputs written) when the
    // recorded region is 0.
    StatusCode getZMInfo(UINT32 index, UINT16& ld, UINT32& rn) const;
    StatusCode setZMInfo(UINT32 index, UINT16 ld, UINT32 rn);

    DiskPackId packId;
    // The layout version: major in the high 16 bits, minor in the low.
    UINT32 layout = kNewPackLayout;
    UINT32 generation = 0;
    char name[32] = "Zelko";
    // The pack's region size in bytes (0: the region manager's default).
    UINT32 regionSize = 0;

    // Guards the record and everything derived from it: readers hold it
    // shared with their transaction, writers exclusively.
    mutable ExtendingLockObject globalDISLock{"eGlobalDIS", 54};

private:
    // The region manager's part of adding a disk: create its metadata
    // (filling `rmLba`) and load it when a pack is loaded.
    StatusCode createOnRegionManager(LogicalDiskContainer& container, bool packLoaded);

    UINT32 mLogicalDiskBm = 0;
    std::array<ZisLocation, kZisLocationCount> mZisLocation{};
    std::array<std::unique_ptr<LogicalDiskContainer>, maxLogicalDisks> mLogicalDisk{};
    ErrorInjection mErrorInjection;
};
