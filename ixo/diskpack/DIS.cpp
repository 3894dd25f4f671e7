/*
 * Keeps the identity record of one disk pack in memory: its members, their containers and the
 * zone-table copy locations. Membership is a bitmap and the containers sit in an array indexed by
 * the same number; the two can differ, since a member whose disk is gone keeps its bit but has no
 * container. Containers that already carry a number are entered under it, while addLogicalDisk
 * picks a free number and then has the region manager set up the disk, giving up globalDISLock for
 * that time.
 */
#include "ixo/diskpack/DIS.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

// The node number of the pack geometry; one unit holds one pack.
constexpr UINT64 kNode = 0;
constexpr UINT32 kRange1Step = 26880;

// Which disk an LD number is given to: its size and its identity.
void postAssignment(UINT16 ld, UINT16 slot)
{
    DiskManager& disks = *DiskManager::GetInstance();
    std::cout << "DPM::addLogicalDisk: Assigning LD #" << ld << " to (size: ";
    // The capacity is counted in 512-byte sectors, so the product is the size in bytes.
    SizeDumper(disks.GetDriveCapacity(slot) * 512).dump(std::cout, 2) << ") slot " << slot << " WWN=>";
    if (const DiskIdentifier* identity = disks.GetDiskWWN(slot); identity != nullptr) {
        std::cout << *identity;
    }
    std::cout << std::endl;
}

} // namespace

ErrorInjection& DIS::GetErrorInjection()
{
    // Threads that arrive together wait here until updateDis.0 to updateDis.23 are all declared,
    // so none gets a half-filled set.
    std::call_once(mPointsDeclared, [this] {
        for (UINT32 ld = 0; ld < maxLogicalDisks; ++ld) {
            const std::string digits = std::to_string(ld);
            mErrorInjection.declareIOInjectionPoint(("updateDis." + digits).c_str(), ld,
                                                    ("Cause DIS write to fail LD " + digits).c_str());
        }
    });
    return mErrorInjection;
}

void DIS::LogicalDiskContainer::PlaceDisRanges(UINT64 capacity)
{
    // LBAs are held in 32 bits, so a larger disk is treated as ending at 0xFFFFFFFF. Range ends
    // are exclusive. With 1000005 sectors, range 0 is 0 to 128, range 1 starts at 18 * 26880 =
    // 483840, and range 2 starts at 999877 and ends at 1000005, which the last step lowers to
    // 1000000.
    const bool large = capacity >= (1ULL << 32);
    const UINT64 cap = large ? 0xFFFFFFFFULL : capacity;
    const UINT64 first[kDisRangeCount] = {kNode * 256, kNode * 256 + kRange1Step * ((cap / 2) / kRange1Step),
                                          cap - kNode * 256 - kDisRangeSectors};
    for (UINT32 range = 0; range < kDisRangeCount; ++range) {
        disLba[range] = static_cast<UINT32>(first[range]);
        disLbaEnd[range] = static_cast<UINT32>(first[range] + kDisRangeSectors);
    }
    // The last range ends on a multiple of 8 unless the disk is too large
    // for 32-bit LBAs.
    if (!large) {
        disLbaEnd[2] &= ~7U;
    }
}

// The bitmap is taken without the containers, so it can then name logical disks that have no
// container here. regionSize is not taken.
void DIS::copyGlobal(const DIS& other)
{
    checksum = other.checksum;
    length = other.length;
    version = other.version;
    packId = other.packId;
    layout = other.layout;
    generation = other.generation;
    mLogicalDiskBm = other.mLogicalDiskBm;
    criticalDiskBm = other.criticalDiskBm;
    boundedCopy(name, other.name, sizeof name);
    mZisLocation = other.mZisLocation;
    flags = other.flags;
}

// Flags are merged while the other fields taken are overwritten: 0x10 here and 0x01000001 in the
// record give 0x11.
void DIS::LogicalDiskContainer::takeRecord(const LogicalDiskContainer& record)
{
    ldNum = record.ldNum;
    logicalDiskBm = record.logicalDiskBm;
    // A range found unreadable in this examination stays unusable. A newer
    // format is this reading's own finding: a record that can be read here
    // is not of one, whatever its flags say.
    flags = (record.flags & ~DIS_UNKNOWN) | (flags & DIS_RANGE_BAD_MASK);
    iteration = record.iteration;
    rmLba[0] = record.rmLba[0];
    rmLba[1] = record.rmLba[1];
    sig1 = record.sig1;
    checksum = record.checksum;
    sig3 = record.sig3;
    extVersion = record.extVersion;
    extChecksum = record.extChecksum;
    memcpy(expungeReason, record.expungeReason, sizeof expungeReason);
}

// Destroys the containers, so pointers got earlier from container() or containerInSlot() must not
// be used afterwards.
void DIS::Reset()
{
    for (auto& container : mLogicalDisk) {
        container.reset();
    }
    mLogicalDiskBm = 0;
    mZisLocation = {};
    checksum = 0;
    length = kGlobalLength;
    version = kDisVersion;
    packId = DiskPackId();
    layout = kNewPackLayout;
    generation = 0;
    criticalDiskBm = 0;
    boundedCopy(name, "Zelko", sizeof name);
    flags = 0;
    regionSize = 0;
}

StatusCode DIS::addLogicalDisk(std::unique_ptr<LogicalDiskContainer>& container, bool packLoaded, UINT16& ld)
{
    // The search goes by the bitmap, not the containers, so a missing member's number is not given
    // away. With bits 0, 1 and 3 set (0xB) the new disk becomes 2, its own bit is 4 and the bitmap
    // becomes 0xF.
    UINT16 n = 0;
    while (n < maxLogicalDisks && (mLogicalDiskBm & (1U << n)) != 0) {
        ++n;
    }
    if (n == maxLogicalDisks) {
        printf("DPM::addLogicalDisk: No free logical disk number for added disk!\n");
        return StatusCode::NoMoreLogicalDisks;
    }
    postAssignment(n, container->slot);
    container->ldNum = n;
    container->logicalDiskBm = 1U << n;
    mLogicalDiskBm |= container->logicalDiskBm;
    // The move below leaves `container` null, so the region manager call needs this pointer.
    LogicalDiskContainer* entered = container.get();
    mLogicalDisk[n] = std::move(container);
    // Bit and entry are in place before the lock is released, so another add running meanwhile
    // cannot pick the same number.
    globalDISLock.LockRelease();
    const StatusCode status = createOnRegionManager(*entered, packLoaded);
    (void)globalDISLock.LockExclusive();
    if (status.failed()) {
        // The undo runs with the lock held again. The container keeps the ldNum it was given, `ld`
        // stays unwritten, and the region manager's own status appears only in the log.
        mLogicalDiskBm &= ~(1U << n);
        container = std::move(mLogicalDisk[n]);
        return StatusCode::DiskError;
    }
    ld = n;
    return StatusCode::Success;
}

StatusCode DIS::installLogicalDisk(const LogicalDiskContainer& container)
{
    const UINT16 n = container.ldNum;
    // Only an existing container blocks the number; a bit already set in the bitmap does not, so a
    // known member can still get its container.
    if (n >= maxLogicalDisks || mLogicalDisk[n]) {
        return StatusCode::InternalError;
    }
    mLogicalDisk[n] = std::make_unique<LogicalDiskContainer>(container);
    // The bit is derived from the number, whatever the copied record held.
    mLogicalDisk[n]->logicalDiskBm = 1U << n;
    mLogicalDiskBm |= 1U << n;
    return StatusCode::Success;
}

void DIS::enterContainer(LogicalDiskContainer* container)
{
    IXO_ASSERT_CMP("ldNum", container->ldNum, <, "maxLogicalDisks", maxLogicalDisks);
    // Deletes a container already entered under this number. The bitmap is left alone, so the
    // member's bit has to be set separately.
    mLogicalDisk[container->ldNum].reset(container);
}

StatusCode DIS::removeDiskInSlot(UINT16 slot)
{
    for (auto& entry : mLogicalDisk) {
        if (entry && entry->slot == slot) {
            // The bit in mLogicalDiskBm stays set, which keeps addLogicalDisk from reusing the
            // number.
            entry.reset();
            return StatusCode::Success;
        }
    }
    return StatusCode::DiskNotPresent;
}

DIS::LogicalDiskContainer* DIS::container(UINT16 ld) const
{
    return ld < maxLogicalDisks ? mLogicalDisk[ld].get() : nullptr;
}

DIS::LogicalDiskContainer* DIS::containerInSlot(UINT16 slot) const
{
    const auto found = std::find_if(mLogicalDisk.begin(), mLogicalDisk.end(),
                                    [slot](const auto& entry) { return entry && entry->slot == slot; });
    return found == mLogicalDisk.end() ? nullptr : found->get();
}

StatusCode DIS::getZMInfo(UINT32 index, UINT16& ld, UINT32& rn) const
{
    if (index >= kZisLocationCount) {
        return StatusCode::InternalError;
    }
    // Written before the check, so a caller can still see the location that was refused.
    ld = mZisLocation[index].ld;
    rn = mZisLocation[index].rn;
    // A location read from a disk may name an LD no pack has.
    return rn == 0 || ld >= maxLogicalDisks ? StatusCode::RM_ZISInvalidRegion : StatusCode::Success;
}

DIS::ZisLocation& DIS::zisLocation(UINT32 index)
{
    QV_ASSERT_CMP(index, <, kZisLocationCount);
    return mZisLocation[index];
}

const DIS::ZisLocation& DIS::zisLocation(UINT32 index) const
{
    QV_ASSERT_CMP(index, <, kZisLocationCount);
    return mZisLocation[index];
}

StatusCode DIS::setZMInfo(UINT32 index, UINT16 ld, UINT32 rn)
{
    if (index >= kZisLocationCount) {
        return StatusCode::InternalError;
    }
    // Neither `ld` nor `rn` is checked here; getZMInfo refuses a region of 0 or an LD of 24 or
    // more when it is read back.
    mZisLocation[index] = {ld, rn};
    printf("DPM::setZMInfo: instance %u set to LD/RN = %u/%u\n", index, ld, rn);
    return StatusCode::Success;
}

StatusCode DIS::createOnRegionManager(LogicalDiskContainer& container, bool packLoaded)
{
    DiskPackRegions& regions = packRegions();
    // The container stores a byte, so the call works on a local bool, which is written back
    // whether or not the create succeeded.
    bool fastResync = container.fastResync != 0;
    const StatusCode createStatus =
        regions.CreateDisk(container.ldNum, container.rmLba[0], container.rmLba[1], regionSize, fastResync);
    container.fastResync = fastResync ? 1 : 0;
    // Stays Success when no load is tried, so after a failed create the return below yields
    // createStatus.
    StatusCode loadStatus = StatusCode::Success;
    if (createStatus.ok() && packLoaded) {
        loadStatus = regions.LoadDisk(container.ldNum);
    }
    if (createStatus.failed() || loadStatus.failed()) {
        std::cout << "DPM::addLogicalDisk: RM failed install or load on new disk in slot " << container.slot
                  << ", createStatus = " << createStatus << ", loadStatus = " << loadStatus << std::endl;
        return loadStatus.failed() ? loadStatus : createStatus;
    }
    regions.ClearCachedRegions(container.ldNum);
    return StatusCode::Success;
}
