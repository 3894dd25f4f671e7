// The start of a pack load: discovery, the choice, the commit point, the
// disks without pack taken in, the records rewritten and the hand-over to
// the system manager's second load stage; and the identity of a new pack.
#include <cstring>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/PackStartSystem.h"
#include "ixo/diskpack/PackStartText.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/metajournal/J2Manager.h"

namespace {

constexpr UINT16 kSlots = 6;
constexpr UINT32 kUserEventBayContains = 222;
constexpr UINT32 kUserEventAdding = 223;
constexpr UINT32 kUserEventAddFailed = 224;
constexpr UINT32 kUserEventCacheDrive = 225;
constexpr UINT32 kCacheFlags = DIS::DIS_HARD_CACHE | DIS::DIS_SOFT_CACHE;

std::string idGenerationText(const DIS& dis)
{
    std::ostringstream text;
    text << std::hex << "0x" << dis.packId.idHigh << dis.packId.idLow << "/0x" << dis.generation;
    return text.str();
}

void printLockedOutBanner()
{
    const std::string stars = " " + std::string(70, '*') + " ";
    std::cout << stars << std::endl
              << std::endl
              << " DISK PACK LOADING HAS BEEN LOCKED OUT DUE TO EARLIER FAILURE" << std::endl
              << "                 REBOOT TO CLEAR THIS CONDITION" << std::endl
              << std::endl
              << stars << std::endl;
}

// Blocks 0 to capacity - 1, as far as one request's count reaches.
void unmapWholeDisk(UINT16 slot, UINT64 capacity)
{
    const UINT64 last = capacity == 0 ? 0 : capacity - 1;
    (void)DiskManager::GetInstance()->unmapBlocks(slot, 0, static_cast<UINT32>(std::min<UINT64>(last, 0xFFFFFFFFu)));
    // a disk that keeps its blocks mapped only keeps their old contents
    // The journal's ident block went with the rest.
    (void)J2Manager::GetInstance()->restoreIdentBlock(slot); // a failed write is found again at the next load
}

// "slot <slot><between>LD #<ld> (<size>) WWN=><wwn>"
std::string diskText(UINT16 slot, const char* between, UINT16 ld, UINT64 capacity)
{
    return "slot " + std::to_string(slot) + between + "LD #" + std::to_string(ld) + " (" +
           packtext::sizeText(capacity) + ") WWN=>" + packtext::wwnText(DiskManager::GetInstance()->GetDiskWWN(slot));
}

uel::EventArgs capacityArgs(UINT16 slot, UINT64 capacity)
{
    return packtext::capacityArgs(slot, DiskManager::GetInstance()->GetDiskWWN(slot), capacity);
}

// The first eight bytes of the serial number as two little-endian words.
void xorSerial(DiskPackId& id, const DiskIdentifier* disk)
{
    UINT8 bytes[8] = {};
    memcpy(bytes, disk->serialNum, sizeof bytes);
    const auto word = [&bytes](int first) {
        return UINT32(bytes[first]) | UINT32(bytes[first + 1]) << 8 | UINT32(bytes[first + 2]) << 16 |
               UINT32(bytes[first + 3]) << 24;
    };
    id.idHigh ^= word(0);
    id.idLow ^= word(4);
}

} // namespace

void DiskPackManager::doColdStart(bool clearDisk)
{
    doWarmStart(clearDisk, true);
    mColdStartComplete = true;
}

void DiskPackManager::doWarmStart(bool clearDisk, bool coldStart)
{
    const char* const prefix = coldStart ? "DPM::doColdStart: " : "DPM::doWarmStart: ";
    dpmTraceVrblFlow << ">>>> DPM::doWarmStart: clearDisk is " << (clearDisk ? "TRUE" : "FALSE") << std::endl;
    if (mLoadLockedOut) {
        printLockedOutBanner();
        return;
    }
    if (!mColdStartComplete && !coldStart) {
        postPackEvent("DPM::doWarmStart: CALLED BEFORE COLD START COMPLETE!");
        return;
    }
    if (!startUnderHotPlugLock(prefix, clearDisk)) {
        return;
    }
    checkDisRepair();
    (void)packStartSystem().LoadDiskPack2(); // the stage reports its outcome to diskPackLoadStatus
    dpmTraceVrblFlow << "<<<< DPM::doColdStart: " << std::endl;
}

bool DiskPackManager::startUnderHotPlugLock(const char* prefix, bool clearDisk)
{
    LockObject::ExclusiveLockInstance hold(&mHotPlugLock);
    if (mDiskPackLoaded || mDiskPackLoading) {
        postPackEvent(std::string(prefix) + "CALLED ON LOADED, OR LOADING, PACK!");
        return false;
    }
    {
        ExtendingLockObject::ExclusiveLockInstance dis(&mDis.globalDISLock);
        mDiskPackLoading = true;
        mLeftLoadedPack = 0;
    }
    const DiskMap disks = DiskManager::GetInstance()->GetDiskWWNMap();
    PackStartSystem& system = packStartSystem();
    for (const auto& disk : disks) {
        system.clearDiskLbaSet(disk.first);
    }
    system.bootCheckpoint("DLBAT flushed");
    forgetDiscovery();
    discoverAllDisRecords(disks, clearDisk);
    system.bootCheckpoint("DIS discovery complete");
    if (mCandidatePackList.empty() && mAvailableDiskList.empty()) {
        postPackEvent(std::string(prefix) + "NO DISKS FOUND DURING PACK DISCOVERY");
        mDiskPackLoading = false;
        mLoadFailureReason = NO_SPECIFIC_ERROR;
        return false;
    }
    const bool newPack = chooseCandidatePack(disks, clearDisk);
    system.bootCheckpoint("Candidate pack chosen for load");
    bool updateNeeded = false;
    if (!newPack && !(understandLayout() && packViable(updateNeeded))) {
        postPackEvent(std::string(prefix) + "NO LOADABLE DISK PACK FOUND");
        mAvailableDiskList.clear();
        system.help();
        mDiskPackLoading = false;
        return false;
    }
    commitToPack(prefix, newPack, updateNeeded);
    return true;
}

void DiskPackManager::commitToPack(const char* prefix, bool newPack, bool updateNeeded)
{
    postPackEvent(std::string(prefix) + "COMMITTING TO LOAD disk pack " + idGenerationText(mDis));
    if (newPack) {
        packStartSystem().setNewPack();
    } else {
        packStartSystem().prepForPackLoad();
    }
    DiskManager* dm = DiskManager::GetInstance();
    UINT64 capacity[kSlots] = {};
    const DIS::LogicalDiskContainer* inSlot[kSlots] = {};
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* container = mDis.container(ld);
        if (container == nullptr || container->slot >= kSlots) {
            continue;
        }
        const UINT16 slot = container->slot;
        capacity[slot] = dm->GetDriveCapacity(slot);
        inSlot[slot] = container;
        postPackEvent("DPM: " + diskText(slot, " contains ", ld, capacity[slot]));
        if (newPack) {
            unmapWholeDisk(slot, capacity[slot]);
        }
    }
    for (UINT16 slot = 0; slot < kSlots; ++slot) {
        if (inSlot[slot] == nullptr) {
            continue;
        }
        const uel::EventArgs args = capacityArgs(slot, capacity[slot]);
        postPackUserEvent(kUserEventBayContains, &args);
        if ((inSlot[slot]->flags & kCacheFlags) != 0) {
            const uel::EventArgs cache = packtext::slotArgs(slot, dm->GetDiskWWN(slot));
            postPackUserEvent(kUserEventCacheDrive, &cache);
        }
    }
    mLoadPastCommitPoint = true;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        absorbAvailableDisks(prefix, updateNeeded);
        if (mDis.version == DIS::kLegacyDisVersion) {
            mDis.version = DIS::kDisVersion;
            updateNeeded = true;
        }
    }
    if (updateNeeded || newPack) {
        // A disk whose write fails is marked for repair; the load goes on.
        (void)updateDis(nullptr, true);
    }
}

void DiskPackManager::absorbAvailableDisks(const char* prefix, bool& updateNeeded)
{
    DiskManager* dm = DiskManager::GetInstance();
    while (!mAvailableDiskList.empty()) {
        std::unique_ptr<DIS::LogicalDiskContainer> container = std::move(mAvailableDiskList.front());
        mAvailableDiskList.pop_front();
        const UINT16 slot = container->slot;
        const UINT64 capacity = dm->GetDriveCapacity(slot);
        UINT16 ld = 0;
        if (mDis.addLogicalDisk(container, mDiskPackLoaded, ld).failed()) {
            diskSystem().DiskFail(slot);
            postPackEvent(std::string(prefix) + "ABSORBTION OF DISK IN SLOT " + std::to_string(slot) + " FAILED");
            const uel::EventArgs args = packtext::slotArgs(slot, dm->GetDiskWWN(slot));
            postPackUserEvent(kUserEventAddFailed, &args);
            continue;
        }
        updateNeeded = true;
        postPackEvent(std::string(prefix) + "ABSORBING the disk in " + diskText(slot, " ", ld, capacity));
        const uel::EventArgs args = capacityArgs(slot, capacity);
        postPackUserEvent(kUserEventAdding, &args);
        dpmTraceVrblFlow << prefix << "unmapping blocks from 0 to " << (capacity == 0 ? 0 : capacity - 1) << " on slot "
                         << slot << std::endl;
        unmapWholeDisk(slot, capacity);
    }
}

std::unique_ptr<DIS> DiskPackManager::createNewDiskPack(DiskMap disks)
{
    dpmTraceVrblFlow << ">>>> DPM::createNewDiskPack: " << std::endl;
    auto dis = std::make_unique<DIS>();
    DiskPackId& id = dis->packId;
    for (const auto& disk : disks) {
        if (disk.second != nullptr) {
            xorSerial(id, disk.second);
        }
    }
    id.idHigh ^= static_cast<UINT32>(getTimebase());
    id.idLow ^= static_cast<UINT32>(getTimebase());
    // The same disks and time-base readings at another start must not give
    // the same pack: discovery would merge two such packs into one.
    std::random_device entropy;
    id.idHigh ^= entropy();
    id.idLow ^= entropy();
    std::ostringstream created;
    created << std::hex << "0x" << id.idHigh << id.idLow;
    dpmTraceVrblFlow << "<<<< DPM::createNewDiskPack: created pack ID = " << created.str() << std::endl;
    postPackEvent("DPM: created new diskpack ID = " + idGenerationText(*dis));
    postPackEvent("DPM: creating DIS version " + std::to_string(dis->version) + " global metadata version " +
                  std::to_string(dis->layout >> 16) + "/" + std::to_string(dis->layout & 0xFFFF) +
                  " diskpack name: " + dis->name);
    return dis;
}
