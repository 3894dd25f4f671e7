// The disk pack manager: which disks form the loaded pack, their logical
// disk numbers and the pack identity record. Here it holds its
// error-injection points, the record of the loaded pack and the answers of
// a unit with no pack: no disks, empty lists, no slot for any logical disk.
// TODO(diskpack): the pack's discovery and loading.
#pragma once

#include <ostream>
#include <vector>

#include "ixo/diskpack/DIS.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/ManagerBase.h"

class DiskPackManager : public ManagerBase {
public:
    static DiskPackManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    // The identity record of the loaded pack.
    DIS& GetDis() { return mDis; }
    // The pack lock: the identity record's lock, which standby holds
    // exclusively until resume.
    ExtendingLockObject& GetPackLock() { return mDis.globalDISLock; }

    // The whole pack load, in the caller's thread: discovery, the choice of
    // the pack and the system manager's load stages. With no disk found
    // no pack is chosen and the stages are not called.
    void doColdStart(bool clearDisk);
    // The outcome of the system manager's second load stage.
    void diskPackLoadStatus(StatusCode status);
    // A pack is loaded, or its load is under way.
    bool diskPackLoadedOrLoading() const { return mDiskPackLoadedOrLoading; }
    bool coldStartComplete() const { return mColdStartComplete; }
    // True when the disks found now are no longer exactly the loaded pack
    // (asked on resume from standby).
    bool diskPackChanged();

    // Counts of the pack's logical disks: available (present and usable),
    // available fast and bulk ones, all of them, and the missing ones.
    UINT32 getNumberOfAvailableDisks(IOTracker& iot);
    UINT32 getNumberOfAvailableFastDisks(IOTracker& iot) const;
    UINT32 getNumberOfAvailableBulkDisks(IOTracker& iot) const;
    UINT32 getNumberOfLogicalDisks(IOTracker& iot) const;
    UINT32 getNumberOfMissingDisks(IOTracker& iot) const;

    // Lists of logical disk numbers, appended in logical-disk order.
    // Cache disks are hard (in slots reserved for them) or soft.
    [[nodiscard]] StatusCode getAvailableDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getAvailableFastDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getAvailableBulkDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getAvailableCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getAvailableHardCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getAvailableHardFastCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getPresentDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;
    [[nodiscard]] StatusCode getMissingDiskList(std::vector<UINT16>& disks, IOTracker& iot) const;

    // The slot of a logical disk (with includeMissing, also of a missing
    // one), and the logical disk in a slot; DiskNotPresent when none.
    [[nodiscard]] StatusCode getSlotNum(UINT16 logicalDisk, UINT16& slot, IOTracker& iot,
                                        bool includeMissing) const;
    [[nodiscard]] StatusCode getLdNum(UINT16 slot, UINT16& logicalDisk, IOTracker& iot) const;
    bool isHardCacheDisk(UINT16 logicalDisk, IOTracker& iot) const;

    // Recomputes which disks the pack cannot lose.
    void updateCriticalDiskMap(IOTracker& iot, bool stopAtFirst, bool noCountUpdate,
                               BgSched::BackgroundProcess* bgp);
    // Removes the disk in a slot from the pack for good, recording why.
    [[nodiscard]] StatusCode expungePhysicalDisk(UINT16 slot, const char* reason);
    [[nodiscard]] StatusCode setDiskPackName(const char* name);
    // Copies the loaded pack's name (at most 32 bytes, zero-padded);
    // DiskPackNotLoaded, with `buffer` unchanged, without a pack.
    [[nodiscard]] StatusCode getDiskPackName(char* buffer, int size) const;
    void Dump(std::ostream& os, bool verbose) const;

    // Flushes the write caches of the pack's disks.
    // TODO(diskpack): flush the disks of the pack.
    StatusCode flushDisks(IOTracker& iot);

    // The pack's reaction to a disk added to (operation 0) or removed from
    // (1) a slot.
    // TODO(diskpack): take the disk into the pack or drop it, and have the
    // region manager remove a disk that left.
    void hotPlug(unsigned short slot, int operation);
    // Whether a hot-added disk may be used by the pack.
    // TODO(diskpack): check the disk against the pack's records.
    bool isDiskUsable(unsigned short slot) { return slot < 6; }

private:
    DiskPackManager();

    DIS mDis;
    bool mDiskPackLoadedOrLoading = false;
    bool mColdStartComplete = false;
};
