// The pack change check on resume from standby: the disks found now
// against the loaded pack. Only repair marks of the loaded pack change.
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/PackStartSystem.h"

namespace {

std::string idText(const DIS& dis)
{
    std::ostringstream text;
    // The hex setting holds for both halves. The text is for trace lines; packs are compared by
    // packId itself.
    text << std::hex << "0x" << dis.packId.idHigh << dis.packId.idLow;
    return text.str();
}

} // namespace

// Runs discovery again on the disks present and compares the outcome with mDis. The answer starts
// as true, and only a full match in sameAsLoadedPack turns it to false.
bool DiskPackManager::diskPackChanged()
{
    dpmTraceVrblFlow << ">>>> DPM::diskPackChanged:" << std::endl;
    if (!mDiskPackLoaded) {
        dpmTraceVrblFlow << "DPM::diskPackChanged:" << "DISK PACK NOT LOADED" << std::endl;
        return true;
    }
    const DiskMap disks = DiskManager::GetInstance()->GetDiskWWNMap();
    for (const auto& disk : disks) {
        packStartSystem().clearDiskLbaSet(disk.first);
    }
    // Both lists are members that discovery fills, so leftovers would be counted as disks found
    // now. They are emptied again at the end, as the result is needed only for this comparison.
    mCandidatePackList.clear();
    mAvailableDiskList.clear();
    discoverAllDisRecords(disks, false);
    bool changed = true;
    // An unchanged pack shows up as exactly one candidate with no disk left over. One extra disk
    // without a pack is enough to count as a change.
    if (mCandidatePackList.size() != 1 || !mAvailableDiskList.empty()) {
        dpmTraceVrblFlow << "DPM::diskPackChanged: PHYSICAL CONFIGURATION HAS CHANGED" << std::endl;
    } else {
        changed = !sameAsLoadedPack(*mCandidatePackList.front().diskInfo);
    }
    mCandidatePackList.clear();
    mAvailableDiskList.clear();
    dpmTraceVrblFlow << "<<<< DPM::diskPackChanged: " << (changed ? "PACK CHANGED" : "PACK NOT CHANGED") << std::endl;
    return changed;
}

bool DiskPackManager::sameAsLoadedPack(const DIS& found)
{
    if (found.packId != mDis.packId || found.generation != mDis.generation) {
        dpmTraceVrblFlow << "DPM::diskPackChanged: DISK PACK ID CHANGED, new ID = " << idText(found)
                         << ", old ID = " << idText(mDis) << std::endl;
        return false;
    }
    dpmTraceVrblFlow << "DPM::diskPackChanged: found loaded pack with ID " << idText(mDis) << std::endl;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        DIS::LogicalDiskContainer* loaded = mDis.container(ld);
        if (loaded == nullptr) {
            continue;
        }
        const DIS::LogicalDiskContainer* onDisk = found.container(ld);
        if (onDisk == nullptr) {
            dpmTraceVrblFlow << "DPM::diskPackChanged: LD #" << ld << " wasn't found in on-disk DIS => PACK CHANGED."
                             << std::endl;
            return false;
        }
        if (onDisk->iteration != loaded->iteration) {
            dpmTraceVrblFlow << "DPM::diskPackChanged: LD #" << ld << " doesn't match in-core copy iteration in/out "
                             << loaded->iteration << "/" << onDisk->iteration << std::endl;
            return false;
        }
        // A disk with the right contents in another bay still counts as a change.
        if (onDisk->slot != loaded->slot) {
            dpmTraceVrblFlow << "DPM::diskPackChanged: LD #" << ld << " has moved from slot " << loaded->slot
                             << " to slot " << onDisk->slot << " NOT ALLOWING THIS CHANGE!" << std::endl;
            return false;
        }
        // Marks are added with OR, so none that the loaded pack already has is lost. They stay
        // even if a higher-numbered disk then fails the comparison.
        if ((onDisk->flags & DIS::DIS_NEEDS_REPAIR) != 0) {
            // Resume holds the DIS lock exclusively already.
            loaded->flags |= (onDisk->flags & DIS::DIS_BAD_COPY_MASK) | DIS::DIS_NEEDS_REPAIR;
            mDis.flags |= DIS::DIS_NEEDS_REPAIR;
        }
    }
    return true;
}
