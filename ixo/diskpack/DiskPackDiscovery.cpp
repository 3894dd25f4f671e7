// Pack discovery: every ready disk examined, refused, kept for re-use or
// gathered with the other disks of its pack into a candidate pack.
#include <algorithm>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/PackStartSystem.h"
#include "ixo/diskpack/PackStartText.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"

namespace {

// Sorts the disks in the given slots into refused ones, ones free for re-use and members of a
// candidate pack. discoverAllDisRecords hands the slots to discoverDisks, whose callback puts a
// disk through refusedDisk, the test for a record, refusedMember and joinCandidate, stopping at
// the first that settles it. The results gather in mCandidatePackList and mAvailableDiskList,
// which a run adds to without emptying them, so a caller wanting fresh lists clears them first.
// joinCandidate merges the records of one pack and settles two disks claiming the same logical
// number.
constexpr UINT32 kUserEventFailedQualification = 218;
constexpr UINT32 kUserEventDiskFailed = 229;

bool isCacheSlot(UINT16 slot)
{
    const UINT32 type = rtpGetSlotType(slot);
    return type == 2 || type == 3;
}

// Highest slot first: the disks for re-use are taken in from the front of
// their list, so the lowest slot gets the lowest logical disk.
std::vector<UINT16> slotsOf(const DiskPackManager::DiskMap& disks)
{
    std::vector<UINT16> slots;
    for (const auto& entry : disks) {
        slots.push_back(entry.first);
    }
    // Slots 3, 7 and 1 come out as 7, 3, 1; pushing them to the front of a list in that order
    // leaves slot 1 first.
    std::sort(slots.rbegin(), slots.rend());
    return slots;
}

// A record of a newer format joins no other disk, whichever of the two was
// examined first: its local part is not trusted.
bool samePack(const DIS& a, const DIS& b)
{
    // The same packId at generations 5 and 6 makes two candidates, not one.
    return a.packId == b.packId && a.generation == b.generation && ((a.flags | b.flags) & DIS::DIS_UNKNOWN) == 0;
}

// Returns the lowest-numbered occupied container, or null if there is none. joinCandidate relies
// on a newly found record holding just the container of its own disk; in a merged pack the result
// is merely one of the members.
DIS::LogicalDiskContainer* onlyContainer(const DIS& dis)
{
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (DIS::LogicalDiskContainer* container = dis.container(ld)) {
            return container;
        }
    }
    return nullptr;
}

// Reports the slot as unsuitable, which is a different call from the DiskFail used for failed
// disks. The user event is added only for a failed qualification.
void refuseSlot(UINT16 slot, const std::string& text, bool qualification)
{
    postPackEvent(text);
    if (qualification) {
        const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
        postPackUserEvent(kUserEventFailedQualification, &args);
    }
    packStartSystem().DiskUnsuitable(slot);
}

std::string slotText(const char* before, UINT16 slot, const char* after)
{
    std::ostringstream text;
    text << before << slot << after;
    return text.str();
}

} // namespace

// The available list owns its containers through unique_ptr, so clearing it frees them and
// pointers to them must not be kept.
void DiskPackManager::forgetDiscovery()
{
    mCandidatePackList.clear();
    mAvailableDiskList.clear();
}

// With clearDisk set, the prohibition test also applies to disks that have a record, and expunged
// disks are let through.
void DiskPackManager::discoverAllDisRecords(DiskMap disks, bool clearDisk)
{
    DiskManager* dm = DiskManager::GetInstance();
    const std::vector<UINT16> slots = slotsOf(disks);
    discoverDisks(slots, true, [&](UINT16 slot, DIS* record, DIS::LogicalDiskContainer* container) {
        // Ownership is taken before the first test, so that the early returns free the record.
        std::unique_ptr<DIS> found(record);
        // Without a record the container is the caller's; with one the
        // record owns it.
        std::unique_ptr<DIS::LogicalDiskContainer> loose(found == nullptr ? container : nullptr);
        // The container is dereferenced with or without a record, so discoverDisks has to supply
        // one in both cases.
        if (refusedDisk(slot, found.get(), *container, clearDisk)) {
            return;
        }
        // Tested after refusedDisk, so that a disk without a record is offered for re-use only
        // once it has passed those checks.
        if (found == nullptr) {
            postPackEvent("DPM: No DIS on disk in slot " + std::to_string(slot) + " making available for re-use WWN=>" +
                          packtext::wwnText(dm->GetDiskWWN(slot)));
            mAvailableDiskList.push_front(std::move(loose));
            return;
        }
        if (refusedMember(slot, *container, clearDisk)) {
            return;
        }
        // The container belongs to the record, so the pointer must not be used after this move.
        joinCandidate(std::move(found), isCacheSlot(slot));
    });
}

bool DiskPackManager::refusedDisk(UINT16 slot, const DIS* found, const DIS::LogicalDiskContainer& container,
                                  bool clearDisk)
{
    DiskManager* dm = DiskManager::GetInstance();
    if (!dm->isDiskInsertedOK(slot)) {
        refuseSlot(slot, slotText("DPM: ERROR: slot #", slot, " DISK INSERT ISSUE"), false);
        return true;
    }
    // A disk that already carries a record is not tested for prohibition unless it is to be
    // cleared.
    if ((found == nullptr || clearDisk) && dm->isDiskProhibited(slot)) {
        refuseSlot(slot, slotText("DPM: ERROR: slot #", slot, " is black listed"), true);
        return true;
    }
    if (!dm->isDiskCacheFlushable(slot)) {
        refuseSlot(slot, slotText("DPM: ERROR: slot #", slot, " FAILS CACHE FLUSH test"), true);
        return true;
    }
    // All bits of the mask must be set: a disk with one range still readable passes, where a plain
    // non-zero test would refuse it.
    if ((container.flags & DIS::DIS_RANGE_BAD_MASK) == DIS::DIS_RANGE_BAD_MASK) {
        postPackEvent(
            slotText("DPM::discoverAllDisRecords: all DIS ranges on disk in slot ", slot, " are bad, refusing! WWN=>") +
            packtext::wwnText(dm->GetDiskWWN(slot)));
        diskSystem().DiskFail(slot);
        return true;
    }
    return false;
}

bool DiskPackManager::refusedMember(UINT16 slot, const DIS::LogicalDiskContainer& container, bool clearDisk)
{
    // The hard cache flag without the fast disk flag marks a disk too slow for its slot.
    if ((container.flags & DIS::DIS_HARD_CACHE) != 0 && (container.flags & DIS::DIS_FAST_DISK) == 0) {
        postPackEvent(slotText("DPM::discoverAllDisRecords: Refusing HDD in hard cache slot ", slot, ""));
        diskSystem().DiskFail(slot);
        return true;
    }
    if (container.IsExpunged() && !clearDisk) {
        const DiskIdentifier* disk = DiskManager::GetInstance()->GetDiskWWN(slot);
        postPackEvent(slotText("DPM: Refusing EXPUNGED slot ", slot, " [") + boundedText(container.expungeReason) +
                      "] WWN=>" + packtext::wwnText(disk));
        const uel::EventArgs args = packtext::slotArgs(slot, disk);
        postPackUserEvent(kUserEventDiskFailed, &args);
        diskSystem().DiskFail(slot);
        return true;
    }
    return false;
}

// Consumes the record: it either becomes a new candidate or is merged into an existing one and
// freed on return.
void DiskPackManager::joinCandidate(std::unique_ptr<DIS> found, bool cacheSlot)
{
    const auto node = std::find_if(mCandidatePackList.begin(), mCandidatePackList.end(),
                                   [&](const DISList& candidate) { return samePack(*candidate.diskInfo, *found); });
    if (node == mCandidatePackList.end()) {
        mCandidatePackList.emplace_back(std::move(found), cacheSlot);
        return;
    }
    DIS& pack = *node->diskInfo;
    // These are preconditions on the candidate: it has at least one member, and the first is not
    // of unknown format.
    IXO_ASSERT("firstContainer", onlyContainer(pack) != nullptr);
    IXO_ASSERT("!(firstContainer->flags & DIS_UNKNOWN)", (onlyContainer(pack)->flags & DIS::DIS_UNKNOWN) == 0);
    DIS::LogicalDiskContainer& joining = *onlyContainer(*found);
    if (DIS::LogicalDiskContainer* held = pack.container(joining.ldNum); held != nullptr) {
        // Two disks claim one logical disk: the one written last stays.
        IXO_ASSERT("logicalDisk[ldNum] == NULL", InLabMode() == 0);
        // A tie goes to the disk already held. Held 7 against joining 7 fails the joining disk;
        // held 6 against joining 7 fails the held one.
        DIS::LogicalDiskContainer& loser = held->iteration >= joining.iteration ? joining : *held;
        postPackEvent("DPM::discoverAllDisRecords: slots " + std::to_string(held->slot) + " and " +
                      std::to_string(joining.slot) + " both claim LD #" + std::to_string(joining.ldNum) +
                      ", failing the disk in slot " + std::to_string(loser.slot));
        diskSystem().DiskFail(loser.slot);
        // Removing the held disk frees the number, so the joining one is installed below. If the
        // joining disk lost, the number is still taken and the installation is skipped.
        if (&loser == held) {
            (void)pack.removeDiskInSlot(held->slot);
        }
    }
    if (pack.container(joining.ldNum) == nullptr) {
        (void)pack.installLogicalDisk(joining); // a free number below maxLogicalDisks: cannot fail
    }
    // Merging with OR keeps what earlier disks brought: 0x03 joined by 0x08 gives 0x0B.
    pack.setLogicalDiskBm(pack.logicalDiskBm() | found->logicalDiskBm());
    pack.criticalDiskBm |= found->criticalDiskBm;
    pack.flags |= found->flags;
    // One disk outside a cache slot is enough to clear the mark, and later disks do not set it
    // again.
    if (!cacheSlot) {
        node->clearHardCache();
    }
}
