// The region manager: every logical disk of the loaded pack cut into
// fixed-size regions, the unit zones are built from. It keeps each disk's
// division and allocation bitmap in two copies on the disk (the newer valid
// copy wins and repairs the other), maps region I/O onto the disk pack
// manager, allocates and frees regions, moves a failing metadata copy,
// stamps a recovery block into the padding after each region and finds a
// pack's metadata zones again by scanning the raw disks. Its stored records
// are in RegionLayouts.h.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/debug/ManagerBase.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/regionmanager/RegionLayouts.h"

class DataWindow;
class DiskPackId;
class DiskPackManager;
class IOTracker;

// Releases a loaded image with its bitmap.
struct rMMDHeaderRelease {
    void operator()(rMMDHeader* header) const;
};
using rMMDHeaderImage = std::unique_ptr<rMMDHeader, rMMDHeaderRelease>;

// A zeroed image with a zeroed bitmap of `bitmapBytes` (none for 0), both
// 32-byte aligned; null when memory runs out.
rMMDHeaderImage NewRMMDImage(UINT32 bitmapBytes);

// The record of one logical disk.
struct LogicalDiskMap {
    UINT16 logicalDisk = 0;
    // Null when no metadata is attached.
    rMMDHeaderImage header;
    UINT32 mdLBA0 = 0;
    UINT32 mdLBA1 = 0;
    bool valid = false;
};

class RegionManager : public ManagerBase {
public:
    static constexpr UINT32 kMaxLogicalDisks = 24;
    // Regions of a disk created in an empty pack with no size asked for.
    static constexpr UINT32 kDefaultRegionSectors = 87360;
    static constexpr UINT32 kStandardPadding = 8;
    static constexpr UINT32 kSolidStatePadding = 64;
    // Bit values of getRegionOwner's mask.
    static constexpr UINT8 kOwnerZoneManager = 1;
    static constexpr UINT8 kOwnerRegionManager = 2;
    static constexpr UINT8 kOwnerDiskPackManager = 4;
    static constexpr UINT8 kOwnerPageCache = 8;
    // The zone-table copies whose locations version 3 to 6 headers keep.
    static constexpr UINT32 kZisCopies = 3;
    // WriteRMMD's count for the whole bitmap.
    static constexpr UINT16 kWholeBitmap = 0xFFFF;

    static RegionManager* GetInstance();
    ~RegionManager() override;

    // ---- Logical disks: creating, loading, checking (RegionManager.cpp) ----
    StatusCode Initialize() override;
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;
    // The same load; the system manager has not set write mode for it.
    StatusCode LoadDiskPackReadOnly();
    // Metadata may be written only in write mode, which the system manager
    // sets before a normal pack load.
    void SetReadWriteMode(bool writable) { mReadWriteMode = writable; }
    bool GetReadWriteMode() const { return mReadWriteMode; }

    // Lays out and writes new metadata on a disk and returns where its two
    // copies went; the disk is not loaded. Region size in bytes, 0 for the
    // default; a pack's later disks take the pack's size whatever is asked.
    // A fast resync keeps the padding found on the disk; the flag is
    // cleared when that cannot be trusted.
    StatusCode CreateDisk(UINT16 ld, UINT32& mdLBA0, UINT32& mdLBA1, UINT32 regionSizeBytes, bool& fastResync);
    StatusCode LoadDisk(UINT16 ld);
    // LoadDisk with the map lock already held.
    StatusCode LoadDiskInternal(UINT16 ld);
    // Reads the disk's metadata as a load would (repairing it in write
    // mode) without keeping it.
    StatusCode CheckRMMetaData(UINT16 ld, UINT32& padding, bool& allGood);
    StatusCode RemoveDisk(UINT16 ld);
    // Takes the map's image into ldMap.
    StatusCode InsertLogicalDisk(UINT16 ld, LogicalDiskMap& map);
    // Null when the disk is not loaded.
    LogicalDiskMap* FindLogicalDisk(UINT16 ld);
    LogicalDiskMap* FindFirstLogicalDisk();
    StatusCode GetUnavailRegionCount(UINT16 ld, UINT32& count, IOTracker& iot);
    // Raises the pack's recovery generation and writes it to every loaded
    // disk; the map lock stays held until the transaction commits.
    void IncrementRecoveryGeneration(IOTracker& iot);
    UINT64 GetRecoveryGeneration() const { return mRecoveryGeneration; }
    // Every loaded disk has inter-region recovery space.
    bool RecoveryRegionsEnabled() const { return mRecoveryRegions; }
    // The disk's model text contains "EAR".
    bool isDiskEar(UINT16 ld);
    StatusCode Flush(UINT16 ld, IOTracker& iot);
    StatusCode internalConsistencyCheck(std::ostream& os) override;
    StatusCode externalConsistencyCheck(std::ostream& os) override;
    StatusCode externalConsistencyCheckOne(UINT16 ld, std::ostream& os, bool takeLock);
    void Dump(std::ostream& os, bool verbose);
    StatusCode DumpRMMetaData(LogicalDiskMap* map, bool verbose, std::ostream& os);
    // The diagnostic handler "RegionManager".
    static void RegionManagerDiags(std::ostream& os);
    // The regions of the logical disk still available for allocation, the
    // free ones and all of them; 0 for a disk that is not loaded.
    StatusCode GetAvailableRegionCount(UINT16 ld, UINT32& count, IOTracker& iot);
    StatusCode GetFreeRegionCount(UINT16 ld, UINT32& count, IOTracker& iot);
    StatusCode GetRegionCount(UINT16 ld, UINT32& count, IOTracker& iot);
    UINT32 GetRegionAllocates() const { return mRegionAllocates; }
    UINT32 GetRegionFrees() const { return mRegionFrees; }
    ExtendingLockObject& GetMapLock() { return mLdMapLock; }

    // ---- Region metadata on disk (RegionMetaData.cpp) ----
    // Reads and validates the copy at an LBA of the logical disk; on
    // failure out's header is null.
    StatusCode ReadRMMDn(UINT16 ld, UINT32 lba, LogicalDiskMap& out);
    // Reads both copies, keeps the newer valid one and, in write mode,
    // rewrites the other. allGood: both valid, agreeing, nothing rewritten.
    StatusCode ReadRMMD(UINT16 ld, LogicalDiskMap& out, bool& allGood);
    // Writes the header and the changed bitmap sectors (first index and
    // count; 0, 0: the header's unit only; 0, 0xFFFF: everything) to both
    // copies within the transaction.
    StatusCode WriteRMMD(LogicalDiskMap* map, UINT16 bitmapLBAStart, UINT16 bitmapLBACount, IOTracker& iot);
    StatusCode ConsistencyCheckMD(UINT16 ld, LogicalDiskMap& copy0, LogicalDiskMap& copy1);
    // A copy straight from the disk in a slot, unvalidated, for diagnostics.
    StatusCode ReadRMMDnPhys(UINT32 lba, UINT16 slot, LogicalDiskMap& out);

    // ---- Region I/O (RegionIO.cpp) ----
    static UINT64 calcOnDiskLBA(const LogicalDiskMap* map, UINT32 region, UINT32 offset);
    StatusCode GetLBA(UINT64& lba, UINT16 ld, UINT32 region, UINT32 offset);
    static StatusCode MapLBAToRegion(UINT32 regionSizeBytes, UINT32 padding, UINT64 capacity, UINT64 lba,
                                     UINT32& region, UINT32& sectorOffset);
    StatusCode getRegionNumber(UINT16 ld, UINT64 lba, UINT32& region, UINT32& sectorOffset, IOTracker* iot);
    StatusCode ReadData(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot);
    StatusCode WriteData(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot);
    // `meanwhile`, when given, runs while the disks read; a request refused
    // before the disks saw it may leave it unrun.
    StatusCode ReadDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot,
                                const std::function<void()>& meanwhile = nullptr);
    StatusCode WriteDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot);
    StatusCode ReadDataFastest(_IORequest* requests, UINT32 copies, IOTracker& iot);
    StatusCode ReadDataFastestParallel(_IORequest* requests, UINT32 num, UINT32 copies, IOTracker& iot);
    void outOfBandError(UINT16 ld, UINT32 region, UINT64 lba, ErrorPolicy::errorType type, StatusCode status);
    void PerfInfo(std::ostream& os, bool summary, bool reset);

    // ---- Allocation, bad regions, relocation (RegionAllocation.cpp) ----
    StatusCode AllocateRegions(UINT16 ld, UINT16 count, UINT32* regions, bool metadata, IOTracker& iot);
    // The caller holds the map lock exclusively.
    StatusCode AllocateRegions(LogicalDiskMap* map, UINT16 count, UINT32* regions, bool metadata, IOTracker& iot);
    StatusCode FreeRegions(UINT16 ld, UINT16 count, const UINT32* regions, IOTracker& iot);
    StatusCode FreeRegions(LogicalDiskMap* map, UINT16 count, const UINT32* regions, IOTracker& iot);
    StatusCode SetAsAllocated(UINT16 ld, UINT16 count, const UINT32* regions, IOTracker& iot);
    StatusCode IsAllocated(UINT16 ld, UINT32 region, bool& allocated, IOTracker& iot);
    StatusCode IncrementBadRegionCount(UINT16 ld, IOTracker& iot);
    StatusCode DecrementBadRegionCount(UINT16 ld, IOTracker& iot);
    // The load-time search: the first free region and the free count; marks
    // allocated any free region under a disk pack manager area.
    StatusCode FindFirstFreeRegion(UINT32 regionSizeBytes, UINT32 padding, UINT16 ld, rABitmap* bitmap,
                                   UINT32& firstFree, UINT32& freeCount);
    // Moves copy 0 or 1 forward within its region; the map lock is held.
    StatusCode RelocateMetaData(UINT32 copy, UINT16 ld, LogicalDiskMap* map);

    // ---- Recovery blocks and the scans (RecoveryBlocks.cpp) ----
    StatusCode WriteRecoveryBlock(UINT16 ld, UINT32 region, RecoveryBlock::_RegionType type,
                                  const RecoveryBlock::_ZISRecovery* zis, const RecoveryBlock::_RISRecovery* ris,
                                  IOTracker& iot);
    StatusCode ReadRecoveryBlock(UINT16 ld, UINT32 region, RecoveryBlock& block, IOTracker& iot);
    // The recovery blocks of many regions, read side by side (several of a
    // disk in flight) and waited for once; each outcome is what
    // ReadRecoveryBlock would answer. They are read as committed, from the
    // disks: a scan of thousands of blocks does not churn the disk-LBA cache.
    struct RegionRef {
        UINT16 ld;
        UINT32 region;
    };
    void ReadRecoveryBlocks(const std::vector<RegionRef>& regions, std::vector<RecoveryBlock>& blocks,
                            std::vector<StatusCode>& outcomes, IOTracker& iot);
    StatusCode InvalidateRecoveryBlock(UINT16 ld, UINT32 region, IOTracker& iot);
    StatusCode SetZoneOwnership(UINT16 ld, UINT32 region, const RecoveryBlock::_ZISRecovery::_ZoneOwnership& owner,
                                IOTracker& iot);
    StatusCode GetZoneOwnership(UINT16 ld, UINT32 region, RecoveryBlock::_ZISRecovery::_ZoneOwnership& owner,
                                IOTracker& iot);
    StatusCode getRegionOwner(UINT16 ld, UINT32 region, UINT8& ownerMask);
    StatusCode FindRecoveryBlocks(UINT32 regionSizeBytes, UINT32 padding, bool verbose, std::ostream& os);
    StatusCode FindMetadataZones(UINT32 regionSizeBytes, UINT32 padding, const DiskPackId& packId, bool verbose,
                                 std::ostream& os);

private:
    RegionManager();

    // ---- RegionIO.cpp ----
    // Bytes of a region's data area, and sectors of one metadata copy.
    static UINT32 DataBytes(const LogicalDiskMap* map);
    static UINT32 CopySectors(const LogicalDiskMap* map);
    // Whether a transfer may go to the region: the disk loaded, the region
    // a data region that is allocated, the bytes inside its data area.
    StatusCode CheckRegionTransfer(const LogicalDiskMap* map, UINT32 region, UINT32 offset, UINT64 length) const;
    // Success while the API point is dormant, else its status, traced.
    StatusCode InjectedAPIError(UINT32 point, StatusCode code, const char* prefix = ErrorInjection::kApiErrorPrefix);
    // The API points of a one-region write, in the order they are asked.
    StatusCode InjectedWriteError(UINT16 ld, UINT32 region, bool metadata);
    // Sets each element's LBA; an element that may not be transferred gets
    // its refusal as its status (and is not issued). The first refusal.
    StatusCode MapRequests(_IORequest* requests, UINT32 count);
    // Both copies rewritten in place in a transaction of their own.
    bool RewriteMetaData(LogicalDiskMap* map);

    // ---- RegionAllocation.cpp ----
    // Marks the regions under one disk pack manager area allocated.
    StatusCode ReserveDPMArea(UINT32 regionSizeBytes, UINT32 padding, UINT16 ld, UINT16 area, rABitmap& bitmap);
    void PostUnallocatedArea(UINT16 ld, UINT16 area, const char* end, UINT64 lba, UINT32 region);
    // A metadata write found the disk gone: the error policy hears of it
    // and the slot is power-cycled.
    void ReportLostDisk(UINT16 ld, StatusCode status);
    // A change to a loaded disk's map: refused outside write mode; `change`
    // runs on the map under the exclusive map lock.
    template <typename Change>
    StatusCode ChangeMap(UINT16 ld, IOTracker& iot, Change change);
    StatusCode CheckFreeList(const LogicalDiskMap* map, UINT16 count, const UINT32* regions) const;
    // SetAsAllocated on the map; the caller holds the map lock exclusively.
    StatusCode MarkAllocated(LogicalDiskMap* map, UINT16 count, const UINT32* regions, IOTracker& iot);
    StatusCode ChangeBadRegionCount(UINT16 ld, int change, IOTracker& iot);
    // Writes the metadata with copy `copy` at `target`.
    StatusCode MoveCopy(UINT32 copy, UINT16 ld, LogicalDiskMap* map, UINT32 target);

    // ---- RegionManager.cpp ----
    // Locations collected from old headers; region 0 is none.
    struct ZisLocations {
        UINT16 ld[kZisCopies] = {};
        UINT32 region[kZisCopies] = {};
    };
    // One of the disk pack manager's metadata areas.
    struct DPMArea {
        UINT32 first = 0;
        UINT32 sectors = 0;
    };

    // A fast resync keeps the padding on the disk when it can be read.
    UINT32 PaddingForFastResync(UINT16 ld, UINT32 padding, bool& fastResync);
    // The new metadata of a disk in memory: bitmap, areas, copies, header.
    StatusCode LayOutDisk(UINT16 ld, UINT32 regionSectors, UINT32 padding, UINT64 capacity, LogicalDiskMap& map);
    // Marks the regions under the disk pack manager's areas; returns the first two.
    StatusCode MarkDPMAreas(UINT16 ld, UINT64 stride, UINT64 capacity, rMMDHeader& header, DPMArea (&firstAreas)[2],
                            UINT32& unavailable, UINT32& freeRegions);
    StatusCode PlaceCopies(UINT16 ld, UINT64 stride, UINT32 bitmapBytes, const DPMArea (&areas)[2],
                           LogicalDiskMap& map);
    // Rewrites a version 3 to 6 header as version 8.
    void UpgradeHeader(LogicalDiskMap& entry);
    StatusCode CollectZisLocations(const LogicalDiskMap& entry, ZisLocations& locations);
    void HandZisLocations(const ZisLocations& locations);
    // The recovery generation and flag of the loaded disks, and the load's report.
    void FinishPackLoad(UINT32 smallestPadding);
    StatusCode CountOf(UINT16 ld, UINT32& count, IOTracker& iot, UINT32 (*counted)(const LogicalDiskMap&));
    // The dump without a loaded disk: the copies straight from each slot.
    void DumpRawSlots(std::ostream& os);
    // Drops every loaded disk; the map lock is held.
    void UnloadAll();

    // ---- RegionMetaData.cpp ----
    // Which copy a read keeps, and whether the two agreed.
    struct CopyChoice {
        int kept = 0;
        bool agreeing = false;
    };
    // The checks of one copy; `refusal` is the event text after the disk number.
    StatusCode ReadAndValidateCopy(UINT16 ld, UINT32 lba, rMMDHeader& header, std::string& refusal);
    StatusCode ReadBitmapOfCopy(UINT16 ld, UINT32 lba, rMMDHeader& header, UINT64 capacity, std::string& refusal);
    StatusCode ChooseCopy(UINT16 ld, LogicalDiskMap (&copies)[2], CopyChoice& choice);
    // Rewrites both copies from the kept one, in write mode only.
    StatusCode RepairCopies(LogicalDiskMap& map, int kept);

    bool mReadWriteMode = false;
    DiskPackManager* mDiskPackManager;
    // Timings printed by PerfInfo.
    PerfAccumulator mRegionAllocTimes;
    PerfAccumulator mRegionFreeTimes;
    PerfAccumulator mUserReadTimes;
    PerfAccumulator mUserWriteTimes;
    PerfAccumulator mMetaReadTimes;
    PerfAccumulator mMetaWriteTimes;
    PerfAccumulator mCreateTimes;
    UINT32 mRegionAllocates = 0;
    UINT32 mRegionFrees = 0;
    UINT32 mStandardPadding = kStandardPadding;
    UINT32 mSolidStatePadding = kSolidStatePadding;
    // Guards the members below and the images they point to.
    ExtendingLockObject mLdMapLock{"RMldMapLock", 40};
    UINT32 mLogicalDiskCount = 0;
    LogicalDiskMap ldMap[kMaxLogicalDisks];
    bool mRecoveryRegions = false;
    UINT64 mRecoveryGeneration = 0;
    // Makes the next read of two agreeing copies rewrite both.
    bool mRepairNeeded = false;
};

// Dump with verbose set.
std::ostream& operator<<(std::ostream& os, RegionManager& manager);
