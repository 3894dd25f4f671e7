// The choice of the pack to load among the candidates discovery found (or
// a new pack of the disks without one), the check of its layout word and
// whether enough of it is present to load.
#include <bit>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/PackStartSystem.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/FlashConfigData.h"

namespace {

constexpr UINT32 kUserEventCriticalMissing = 219;
constexpr UINT32 kUserEventConflictingPacks = 221;
constexpr UINT32 kUserEventLayoutRefused = 227;
constexpr UINT32 kUserEventClearDiskPack = 650;
constexpr UINT32 kUserEventAutomaticPack = 657;
// The small-region pack format, which this six-slot unit does not load.
constexpr UINT32 kSmallRegionSize = 0xD20000;
// Nine free zones are refused and ten pass. The refusal text in migrationAllowed spells the number
// out, so the two must change together.
constexpr UINT32 kFewestZonesToMigrate = 10;
// What a new pack's disk keeps of its discovered flags.
constexpr UINT32 kKeptNewDiskFlags = DIS::DIS_FAST_DISK | DIS::DIS_HARD_CACHE | DIS::DIS_SOFT_CACHE;

// These layouts count as understood, but a pack that has one must also pass migrationAllowed
// before it is loaded.
bool layoutToMigrate(UINT32 layout) { return layout == 30 || layout == 32 || layout == 34 || layout == 36; }

std::string idText(const DIS& dis)
{
    std::ostringstream text;
    text << std::hex << "0x" << dis.packId.idHigh << dis.packId.idLow;
    return text.str();
}

std::string idGenerationText(const DIS& dis)
{
    std::ostringstream text;
    text << idText(dis) << "/0x" << std::hex << dis.generation;
    return text.str();
}

// High half, then low half, both in decimal: 0x1001E reads "1/30" and a plain 30 reads "0/30".
std::string layoutText(UINT32 layout) { return std::to_string(layout >> 16) + "/" + std::to_string(layout & 0xFFFF); }

const char* boolText(bool value) { return value ? "TRUE" : "FALSE"; }

} // namespace

// Returns whether a new pack was made. chooseExistingPack answers false on each of its paths, so a
// refused load shows in mLoadFailureReason and not in the result.
bool DiskPackManager::chooseCandidatePack(DiskMap disks, bool clearDisk)
{
    dpmTraceVrblFlow << ">>>> DPM::chooseCandidatePack: clearDisk is " << boolText(clearDisk) << std::endl;
    // A clear request with no disk at hand does not lead to makeNewPack, as there would be nothing
    // to build from.
    const bool anyDisk = !mCandidatePackList.empty() || !mAvailableDiskList.empty();
    const bool newPack = (clearDisk && anyDisk) || (mCandidatePackList.empty() && !mAvailableDiskList.empty())
                             ? makeNewPack(disks, clearDisk)
                             : chooseExistingPack();
    // Candidates are spent whichever way was taken. The available disks stay listed, to be taken
    // in as new disks.
    mCandidatePackList.clear();
    dpmTraceVrblFlow << "<<<< DPM::chooseCandidatePack: " << std::endl;
    return newPack;
}

// The first candidate after ordering becomes mDis, and the others are measured against it one by
// one. A foreign pack stops the load, a newer generation takes over, and an older one gives up its
// disks for re-use.
bool DiskPackManager::chooseExistingPack()
{
    orderCandidates();
    adoptCandidate(*mCandidatePackList.front().diskInfo);
    mCandidatePackList.pop_front();
    while (!mCandidatePackList.empty()) {
        // Moved out before the pop, so that the reference taken below does not point into a list
        // entry that is gone.
        DISList candidate = std::move(mCandidatePackList.front());
        mCandidatePackList.pop_front();
        DIS& other = *candidate.diskInfo;
        // A chosen pack of a newer format conflicts with its own pack's
        // other disks too: discovery did not merge them.
        const bool unknown = ((other.flags | mDis.flags) & DIS::DIS_UNKNOWN) != 0;
        if (other.packId != mDis.packId || unknown) {
            // A foreign or unknown pack refuses the load unless it is a hard-cache candidate.
            // Those are overridden, so a cache disk from another pack does not block this one.
            if (!candidate.isHardCache()) {
                postPackEvent(
                    "DPM::chooseCandidatePack: " + std::string(unknown ? "UNKNOWN DIS" : "Conflicting packs") +
                    " prevent load " + idText(mDis) + " and " + idText(other));
                postPackUserEvent(kUserEventConflictingPacks);
                mLoadFailureReason = CONFLICTING_PACKS;
                clearMasterDis();
                break;
            }
            postPackEvent("DPM::chooseCandidatePack: conflict caused by cache disk from pack " + idText(other) +
                          ". OVERRIDING");
            // Given the chosen pack's ID and generation 0, it counts as the older side in the
            // comparison below, and its disks go to markForReuse. The event above is posted first,
            // while the disk's former ID can still be shown.
            other.packId = mDis.packId;
            other.generation = 0;
        } else {
            // Disks that share both ID and generation belong in one candidate, so two candidates
            // with the same pair mean that discovery went wrong.
            IXO_ASSERT("diskInfo->generation != generation", other.generation != mDis.generation);
        }
        // With generation 7 in mDis and 9 in the other, 9 is adopted and the disks of 7 become
        // available for re-use.
        if (other.generation > mDis.generation) {
            // The newer generation is the pack; the older one's disks are
            // taken in as new disks.
            auto older = std::make_unique<DIS>();
            // The old pack is copied out first because adoptCandidate resets mDis, and its
            // containers would be lost with it.
            older->copyGlobal(mDis);
            for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
                if (const DIS::LogicalDiskContainer* container = mDis.container(ld)) {
                    (void)older->installLogicalDisk(*container); // a free number: cannot fail
                }
            }
            // Saved for the same reason, then merged into the newer pack's flags so that no mark
            // of the older one is dropped.
            const UINT32 olderFlags = mDis.flags;
            adoptCandidate(other);
            mDis.flags |= olderFlags;
            markForReuse(*older);
        } else {
            markForReuse(other);
        }
    }
    // Tested again after the loop, which does not run when there was a single candidate, so an
    // unknown pack is refused even if it is alone.
    if ((mDis.flags & DIS::DIS_UNKNOWN) != 0) {
        mLoadFailureReason = CONFLICTING_PACKS;
        clearMasterDis();
        return false;
    }
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* container = mDis.container(ld);
        if (container != nullptr && !packStartSystem().regionMetadataSound(ld)) {
            postPackEvent("DPM::chooseCandidatePack: RM failed metadata verification on LD #" + std::to_string(ld));
            // The container is copied before its removal, since the pointer leads into mDis. The
            // disk is then no longer a member of the pack but can still be taken in as a new one.
            mAvailableDiskList.push_front(std::make_unique<DIS::LogicalDiskContainer>(*container));
            (void)mDis.removeDiskInSlot(container->slot); // found just above
        }
    }
    return false;
}

// Moves the leading hard-cache candidates behind the rest, so that an ordinary pack is chosen
// first. With cache disks C1, C2 and C3 and a pack P in the order C1, C2, P, C3, the result is P,
// C3, C2, C1.
void DiskPackManager::orderCandidates()
{
    const auto ordinary = std::find_if(mCandidatePackList.begin(), mCandidatePackList.end(),
                                       [](const DISList& candidate) { return !candidate.isHardCache(); });
    // With nothing but cache candidates the order stays, and the first of them becomes the chosen
    // pack.
    if (ordinary == mCandidatePackList.end()) {
        return;
    }
    CandidatePackList ahead;
    ahead.splice(ahead.begin(), mCandidatePackList, mCandidatePackList.begin(), ordinary);
    ahead.reverse();
    mCandidatePackList.splice(mCandidatePackList.end(), ahead);
}

// Replaces mDis entirely, with each disk keeping its logical number. The reset comes first, which
// is why every number is free for the installs below.
void DiskPackManager::adoptCandidate(DIS& candidate)
{
    mDis.Reset();
    mDis.copyGlobal(candidate);
    mDis.regionSize = candidate.regionSize;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (const DIS::LogicalDiskContainer* container = candidate.container(ld)) {
            (void)mDis.installLogicalDisk(*container); // a free number: cannot fail
        }
    }
}

void DiskPackManager::clearMasterDis() { mDis.Reset(); }

// The pack itself is not altered, since the list gets copies. Each goes to the front, so logical
// disks 0 and 1 end up listed as 1, 0.
void DiskPackManager::markForReuse(DIS& pack)
{
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (const DIS::LogicalDiskContainer* container = pack.container(ld)) {
            postPackEvent("DPM::chooseCandidatePack: Marking LD #" + std::to_string(container->ldNum) + " from pack " +
                          idGenerationText(pack) + " for re-use");
            mAvailableDiskList.push_front(std::make_unique<DIS::LogicalDiskContainer>(*container));
        }
    }
}

// Takes a fresh identity and gathers the disks of all candidates under it with new numbers. Disks
// without a pack are not numbered here but stay in the available list.
bool DiskPackManager::makeNewPack(const DiskMap& disks, bool clearDisk)
{
    postPackEvent(std::string("DPM::chooseCandidatePack: CREATING A NEW DISK PACK, cleardisk is ") +
                  (clearDisk ? "true" : "false"));
    postPackUserEvent(clearDisk ? kUserEventClearDiskPack : kUserEventAutomaticPack);
    std::unique_ptr<DIS> identity = createNewDiskPack(disks);
    adoptCandidate(*identity);
    packStartSystem().prepForPackLoad();
    // Counts only disks that were installed. Disks 0 and 2 of one candidate and disk 1 of the next
    // become 0, 1 and 2. If the second fails in CreateDisk, the third gets its number, so no gap
    // is left.
    UINT16 nextLd = 0;
    bool created = false;
    for (DISList& candidate : mCandidatePackList) {
        for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
            const DIS::LogicalDiskContainer* found = candidate.diskInfo->container(ld);
            if (found == nullptr) {
                continue;
            }
            // Several candidates together can hold more disks than one pack has numbers for, so
            // the limit is checked before each install.
            IXO_ASSERT_CMP("nextLd", nextLd, <, "maxLogicalDisks", DIS::maxLogicalDisks);
            DIS::LogicalDiskContainer numbered = *found;
            numbered.ldNum = nextLd;
            // Just the kept flags pass through; whatever else the old pack had marked on the disk
            // is dropped.
            numbered.flags &= kKeptNewDiskFlags;
            boundedCopy(numbered.expungeReason, "NOT EXPUNGED", sizeof numbered.expungeReason);
            (void)mDis.installLogicalDisk(numbered); // a free number: cannot fail
            // From here on the entry inside mDis is used, not the local copy it was installed
            // from.
            DIS::LogicalDiskContainer& container = *mDis.container(nextLd);
            bool fastResync = false;
            if (packRegions().CreateDisk(nextLd, container.rmLba[0], container.rmLba[1], 0, fastResync).failed()) {
                postPackEvent("DPM::chooseCandidatePack: RM failed to install on old disk in slot " +
                              std::to_string(container.slot));
                // The slot is read from the entry that the next step removes, so the disk is
                // failed first.
                diskSystem().DiskFail(container.slot);
                (void)mDis.removeDiskInSlot(container.slot); // entered just above
                continue;
            }
            created = true;
            ++nextLd;
        }
    }
    // Also true when no old disk could be installed, as long as available disks remain to fill the
    // pack.
    return created || !mAvailableDiskList.empty();
}

bool DiskPackManager::understandLayout()
{
    const UINT32 layout = mDis.layout;
    const bool understood = layout == DIS::kNewPackLayout || layoutToMigrate(layout);
    dpmTraceVrblFlow << "DPM::understandLayout: disk pack layout " << layoutText(layout) << " is "
                     << (understood ? "UNDERSTOOD" : "NOT UNDERSTOOD") << std::endl;
    if (understood) {
        return true;
    }
    postPackEvent("DPM::understandLayout: layout " + layoutText(layout) + " is NOT UNDERSTOOD");
    const uel::EventArgs args{{"LAYOUT", layoutText(layout)}};
    postPackUserEvent(kUserEventLayoutRefused, &args);
    mLoadFailureReason = UNKNOWN_METADATA_VERSION;
    return false;
}

// Decides whether enough of the pack is present, and reports in updateNeeded whether a disk is
// missing. If no pack is loaded, it works on a temporary read-only load and undoes that before
// returning. The caller must not hold the DIS lock.
bool DiskPackManager::packViable(bool& updateNeeded)
{
    IXO_ASSERT("!globalDISLock.OwnsLock()", !mDis.globalDISLock.OwnsLock());
    if (mDis.logicalDiskBm() == 0) {
        dpmTraceVrblFlow << "DPM::packViable: no disks in DIS, pack not viable" << std::endl;
        return false;
    }
    const bool readOnly = !mDiskPackLoaded;
    if (readOnly && !readOnlyLoadUsable()) {
        return false;
    }
    // Taken after the read-only load, whose region size readOnlyLoadUsable has checked in the same
    // place.
    mDis.regionSize = SystemDrivePackInfo.mRegionSize;
    UINT32 count = 0;
    UINT32 missing = 0;
    UINT32 criticalMissing = 0;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        // The bitmap says which numbers belong to the pack, and a container says that the disk is
        // there. With bitmap 0x7 and no container for number 1, count is 3 and missing is 1.
        if ((mDis.logicalDiskBm() & (1U << ld)) == 0) {
            continue;
        }
        ++count;
        if (mDis.container(ld) != nullptr) {
            continue;
        }
        dpmTraceVrblFlow << "DPM::packViable: LD #" << ld << " is missing" << std::endl;
        ++missing;
        if (packStartSystem().isCriticalDisk(ld)) {
            postPackEvent("DPM::packViable: ZM identifies missing disk LD #" + std::to_string(ld) + " as CRITICAL");
            postPackUserEvent(kUserEventCriticalMissing);
            ++criticalMissing;
        }
    }
    packStartSystem().bootCheckpoint("LD critical check complete");
    UINT32 hardCache = 0;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* container = mDis.container(ld);
        // Only disks that are present can be counted here, as a missing one has no container to
        // carry the flag.
        hardCache += container != nullptr && (container->flags & DIS::DIS_HARD_CACHE) != 0 ? 1 : 0;
    }
    bool viable = true;
    if (criticalMissing > 0) {
        viable = false;
        mLoadFailureReason = CRITICAL_DISKS_MISSING;
    }
    // Tested first because with cache disks alone both sides of the next test would be 0, and the
    // reason would wrongly read as too many disks missing. Of six disks with one cache disk, five
    // missing refuse the pack and two do not, unless one is critical. A reason set here replaces
    // the critical one.
    if (count == hardCache) {
        viable = false;
        mLoadFailureReason = NO_SPECIFIC_ERROR;
    } else if (missing == count - hardCache) {
        viable = false;
        mLoadFailureReason = TOO_MANY_DISKS_MISSING;
    }
    if (!viable) {
        std::cout << "Disk pack not viable - attempting log dump" << std::endl;
    }
    unsigned long displayLogs = 0;
    // Logs are shown for every pack that is not viable, or on request through the flash value.
    // This comes before the unload below, while the pack can still be read.
    if (!viable ||
        (FlashConfigData::GetInstance()->GetValueUint32("displayelm", displayLogs).ok() && displayLogs != 0)) {
        packStartSystem().displayPackLogs();
    }
    updateNeeded = missing > 0;
    if (readOnly) {
        if (viable) {
            IOTracker iot(IOTracker::iotType(0));
            updateCriticalDiskMap(iot, false, false, nullptr);
        }
        // Undoes the temporary load for viable and refused packs alike, after the critical disk
        // map has been updated from it.
        if (packStartSystem().UnloadDiskPackReadOnly().failed()) {
            postPackEvent("DPM::packViable: READ ONLY unload failed.");
            IXO_ASSERT("unloadStatus == Success", false);
        }
    }
    std::ostringstream summary;
    summary << "DPM::packViable: numDisks=" << count - hardCache << ", missing=" << missing
            << ", critMissing=" << criticalMissing << ", hard-cache=" << hardCache << ", update "
            << (updateNeeded ? "NEEDED" : "NOT NEEDED");
    postPackEvent(summary.str());
    dpmTraceVrblFlow << "DPM::packViable: logicalDiskBm = 0x" << std::hex << mDis.logicalDiskBm()
                     << " criticalDiskBm = 0x" << mDis.criticalDiskBm << std::dec << std::endl;
    dpmTraceVrblFlow << "DPM::packViable: PACK IS " << (viable ? "VIABLE" : "NOT VIABLE") << std::endl;
    return viable;
}

// True leaves the pack loaded read-only, and packViable has to unload it. A refusal after a
// successful load unloads it here, so the caller can return at once on false.
bool DiskPackManager::readOnlyLoadUsable()
{
    const StatusCode loaded = packStartSystem().LoadDiskPackReadOnly();
    // Having no disks is told apart from a failed load: no event is posted and no specific error
    // is given.
    if (loaded.value == StatusCode::RM_NoDisks) {
        mLoadFailureReason = NO_SPECIFIC_ERROR;
        return false;
    }
    if (loaded.failed()) {
        postPackEvent("DPM::packViable: READ ONLY load failed, pack NOT viable.");
        mLoadFailureReason = READ_ONLY_LOAD_FAILED;
        return false;
    }
    if (SystemDrivePackInfo.mRegionSize == kSmallRegionSize) {
        dpmTraceVrblFlow << "DPM::packViable: refusing to load small region pack on 6 slot system" << std::endl;
        (void)packStartSystem().UnloadDiskPackReadOnly(); // the refusal is the answer
        mLoadFailureReason = NOT_COMPATIBLE;
        return false;
    }
    // A pack that already has the new layout skips the migration checks.
    if (layoutToMigrate(mDis.layout) && !migrationAllowed()) {
        (void)packStartSystem().UnloadDiskPackReadOnly(); // the refusal is the answer
        mLoadFailureReason = READ_ONLY_LOAD_FAILED;
        return false;
    }
    packStartSystem().bootCheckpoint("READ-ONLY load complete");
    return true;
}

bool DiskPackManager::migrationAllowed()
{
    PackStartSystem& system = packStartSystem();
    dpmTraceVrblFlow << "DPM::packViable: Checking device migration restrictions." << std::endl;
    // Degraded zones are only noted in the trace and do not decide the answer. Too few free zones
    // or a self-mirrored zone 0 do.
    if (system.hasDegradedZones()) {
        dpmTraceVrblFlow << "DPM::packViable: Permitting migration of degraded pack." << std::endl;
    }
    UINT32 freeZones = 0;
    // The count is looked at only when the query succeeded, as otherwise it would still be the
    // initial 0.
    if (system.physicallyFreeZones(freeZones).ok() && freeZones < kFewestZonesToMigrate) {
        postPackEvent(" DPM::packViable: REFUSING TO LOAD THE PACK. \n Pack has only " + std::to_string(freeZones) +
                      " zones. Need at least 10 zones to migrate the pack. ");
        return false;
    }
    if (system.zoneZeroSelfMirrored()) {
        postPackEvent(" DPM::packViable: REFUSING TO LOAD THE PACK. \n Zone 0 needs to be a type other than "
                      "SelfMirrored to migrate the pack. ");
        return false;
    }
    return true;
}
