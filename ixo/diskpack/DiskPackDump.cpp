// The pack manager seen from outside: its check of the in-core pack record
// against the records on the disks, its dump for developers and crash
// diagnostics, and its timing report.
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"

namespace {

// The byte offsets of the global and local records in a DIS sector.
constexpr UINT32 kGlobalDisOffset = 100;
// Dump prints both offsets in its heading; the comparisons below work on parsed records and do not
// use them.
constexpr UINT32 kLocalDisOffset = 308;
constexpr unsigned kDiagnosticSafety = 95;
// Shared by the trace lines and the report stream, so that both can be searched for the same text.
constexpr const char kExternalCheck[] = "DPM::externalConsistencyCheck: ";

// Marks the whole set of copies bad, for a disk whose record is absent or stale. The container
// flag tells which disk needs repair and the pack flag tells that some disk does, so both have to
// be set together.
void markForRepair(DIS& loaded, DIS::LogicalDiskContainer& container)
{
    container.flags |= DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR;
    loaded.flags |= DIS::DIS_NEEDS_REPAIR;
}

// The first in-core logical disk whose container sits in the slot, or null.
DIS::LogicalDiskContainer* containerOfSlot(const DIS& loaded, UINT16 slot)
{
    // A null result means that no loaded logical disk sits in the slot, as with a spare or a disk
    // of another pack.
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (DIS::LogicalDiskContainer* container = loaded.container(ld);
            container != nullptr && container->slot == slot) {
            return container;
        }
    }
    return nullptr;
}

// The loaded pack's record as one disk holds it, against the in-core one.
void compareLoadedPack(DIS& loaded, const DIS& found, std::ostream& os)
{
    TRACE(dpmTraceVrbmFlow) << kExternalCheck << "found loaded pack with ID " << found.packId << std::endl;
    // The walk follows the in-core members, so a number occupied only in the found record is
    // passed over.
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        DIS::LogicalDiskContainer* inCore = loaded.container(ld);
        if (inCore == nullptr) {
            continue;
        }
        const DIS::LogicalDiskContainer* onDisk = found.container(ld);
        if (onDisk == nullptr) {
            os << kExternalCheck << "LD #" << ld << " wasn't found on disk, repairing" << std::endl
               << kExternalCheck << "found DIS:" << std::endl
               << found;
            markForRepair(loaded, *inCore);
        } else if (onDisk->iteration != inCore->iteration) {
            // The in-core copy is the reference and a difference in either direction counts:
            // in-core 12 against 11 on disk marks the disk, and so does 13 on disk.
            os << kExternalCheck << "LD #" << ld << " doesn't match in-core copy iteration in/out " << inCore->iteration
               << "/" << onDisk->iteration << std::endl;
            markForRepair(loaded, *inCore);
        } else if ((onDisk->flags & DIS::DIS_NEEDS_REPAIR) != 0) {
            // Reached only when the iterations agree. Just the bad-copy bits set on disk are taken
            // over, so copies that are still good are not marked, unlike in markForRepair.
            inCore->flags |= (onDisk->flags & DIS::DIS_BAD_COPY_MASK) | DIS::DIS_NEEDS_REPAIR;
            loaded.flags |= DIS::DIS_NEEDS_REPAIR;
        }
    }
}

// Another pack's record, or this pack's at another generation: the
// logical disks in its slots hold stale records.
void compareOtherPack(DIS& loaded, const DIS& found, std::ostream& os)
{
    TRACE(dpmTraceVrbmFlow) << kExternalCheck << "found unloaded DIS with ID " << found.packId << std::endl;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* onDisk = found.container(ld);
        if (onDisk == nullptr) {
            continue;
        }
        // The lookup goes by slot because the other record's numbering means nothing here: its
        // logical disk 3 in slot 5 may be logical disk 1 of the loaded pack. A slot the loaded
        // pack does not use is left alone.
        if (DIS::LogicalDiskContainer* inCore = containerOfSlot(loaded, onDisk->slot)) {
            os << kExternalCheck << "stale DIS on disk in slot " << onDisk->slot << ", repairing" << std::endl;
            markForRepair(loaded, *inCore);
        }
    }
}

} // namespace

StatusCode DiskPackManager::internalConsistencyCheck(std::ostream& os)
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DPM::internalConsistencyCheck:" << std::endl;
    if (!mDiskPackLoaded) {
        TRACE(dpmTraceAllError) << "DPM::internalConsistencyCheck:"
                                << "DISK PACK NOT LOADED" << std::endl;
        return StatusCode::DiskPackNotLoaded;
    }
    const StatusCode result = externalConsistencyCheck(os);
    TRACE(dpmTraceVrbmFlow) << "<<<< DPM::internalConsistencyCheck:" << result << std::endl;
    return result;
}

// Runs discovery again and compares what it finds with mDis. Differences show up as text in os and
// as repair flags, not in the result, which is Success whenever a pack is loaded.
StatusCode DiskPackManager::externalConsistencyCheck(std::ostream& os)
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DPM::externalConsistencyCheck:" << std::endl;
    if (!mDiskPackLoaded) {
        TRACE(dpmTraceAllError) << "DPM::externalConsistencyCheck:"
                                << "DISK PACK NOT LOADED" << std::endl;
        return StatusCode::DiskPackNotLoaded;
    }
    const DiskMap disks = DiskManager::GetInstance()->GetDiskWWNMap();
    // Held until the return, so it also covers checkDisRepair. It is taken before the DIS lock; a
    // path taking the two in the opposite order could deadlock with this one.
    LockObject::ExclusiveLockInstance hotPlug(&mHotPlugLock);
    mDis.globalDISLock.LockShared();
    // Discovery appends to both lists, so an entry left from an earlier run would be compared as
    // if it had just been read.
    mCandidatePackList.clear();
    mAvailableDiskList.clear();
    // Discovery does more than read: a disk it refuses is failed or reported unsuitable from here
    // too. With clearDisk false, expunged disks are among those refused.
    discoverAllDisRecords(disks, false);
    while (!mCandidatePackList.empty()) {
        // The reference points into the front entry, so the comparison has to finish before
        // pop_front destroys it.
        const DIS& found = *mCandidatePackList.front().diskInfo;
        // Both values must match: the loaded pack's own record at an older generation goes to
        // compareOtherPack as stale.
        if (found.packId == mDis.packId && found.generation == mDis.generation) {
            compareLoadedPack(mDis, found, os);
        } else {
            compareOtherPack(mDis, found, os);
        }
        mCandidatePackList.pop_front();
    }
    while (!mAvailableDiskList.empty()) {
        // These disks had no record at all. If one sits in a slot of the loaded pack, its record
        // is lost and must be written again; otherwise it is just a spare. The slot is copied out
        // because the pop frees the container.
        const UINT16 slot = mAvailableDiskList.front()->slot;
        if (DIS::LogicalDiskContainer* inCore = containerOfSlot(mDis, slot)) {
            os << kExternalCheck << "stale local DIS on disk in slot " << slot << ", repairing" << std::endl;
            markForRepair(mDis, *inCore);
        }
        mAvailableDiskList.pop_front();
    }
    // The lock is released by hand, so a return added between LockShared and this line would leave
    // it held. checkDisRepair runs without it.
    mDis.globalDISLock.LockRelease();
    checkDisRepair();
    TRACE(dpmTraceVrbmFlow) << "<<<< DPM::externalConsistencyCheck: " << StatusCode(StatusCode::Success) << std::endl;
    return StatusCode::Success;
}

namespace {

// The reason is the index into the table, so the texts must stay in the order of the enum values.
// There are nine, for 0 to 8; a value of 9 or more gets the fallback text.
const char* loadFailureText(DiskPackManager::LoadFailureReason reason)
{
    static constexpr const char* kTexts[] = {
        "PACK IS LOADED ... WTF!",
        "OF NO SPECIFIC ERROR",
        "UNKNOWN METADATA VERSION",
        "METADATA BAD (SOMEONE'S LDP FAILED)",
        "CONFLICTING DISK PACKS",
        "ONE OR MORE CRITICAL DISKS MISSING",
        "READ-ONLY LOAD FAILURE (COULDN'T CHECK CRITICAL DISKS)",
        "TOO MANY DISKS ARE MISSING",
        "DISK PACK NOT COMPATIBLE WITH THIS PLATFORM",
    };
    return reason < std::size(kTexts) ? kTexts[reason] : "UNKNOWN REASON!";
}

// The flags are tested independently, so a disk may show several words or none; the leading space
// lets them follow the slot or disk number directly.
void printFlagWords(std::ostream& os, UINT32 flags)
{
    if ((flags & DIS::DIS_FAST_DISK) != 0) {
        os << " DIS_FAST_DISK";
    }
    if ((flags & DIS::DIS_HARD_CACHE) != 0) {
        os << " DIS_HARD_CACHE";
    }
    if ((flags & DIS::DIS_SOFT_CACHE) != 0) {
        os << " DIS_SOFT_CACHE";
    }
}

// The caller passes the tabs because the labels differ in length and the colons should line up.
void printCount(std::ostream& os, const char* label, const char* tabs, UINT32 count)
{
    os << label << tabs << ": " << count << std::endl;
}

} // namespace

void DiskPackManager::Dump(std::ostream& os, bool verbose) const
{
    // Loading is tested before mDiskPackLoaded, because a load past its commit point already has
    // state worth printing. Before that point the fields may be half filled, so none of them are
    // read.
    if (mDiskPackLoading && !mLoadPastCommitPoint) {
        os << "DISK PACK IS LOADING AND HAS NOT PASSED THE COMMIT POINT, DPM HAS NO STATE" << std::endl;
        return;
    }
    if (mDiskPackLoading) {
        os << "DISK PACK IS LOADING, COMMIT POINT PASSED, STATE VALID" << std::endl;
    } else if (!mDiskPackLoaded) {
        os << "DISK PACK IS NOT LOADED, DPM HAS NO STATE" << std::endl
           << "NOT LOADED BECAUSE " << loadFailureText(mLoadFailureReason) << std::endl;
        return;
    }
    // The output below switches between decimal and hexadecimal on the caller's stream, whose own
    // format settings are to survive the dump.
    FormatSaver saved(os);
    os << std::dec << std::endl
       << "globl DIS offset = " << kGlobalDisOffset << ", local DIS offset = " << kLocalDisOffset
       << ", max Logical Disks = " << DIS::maxLogicalDisks << std::endl
       << std::endl;
    // The dump's own transaction, so that its holds are the calling thread's.
    IOTracker dumpTracker(IOTracker::READ);
    os << "Disk Pack Id\t\t\t: " << mDis.packId << "/0x" << std::hex << mDis.generation << std::dec << std::endl;
    // With the lock bypass on, the counts and the list of missing disks are left out, while the
    // rest of the dump is still written.
    if (!LockObjectBase::bypass) {
        dumpCounts(os, dumpTracker);
    }
    dumpCriticalDisks(os);
    // Taken after the counts, which receive the tracker themselves, and kept to the end, so that
    // both translations, the resync data and the master record come from one state of the pack.
    DisReadHold hold(mDis.globalDISLock, dumpTracker);
    dumpTranslations(os);
    dumpResync(os);
    if (verbose) {
        os << std::endl << "Master DIS" << std::endl << "----------" << std::endl << mDis;
    }
}

void DiskPackManager::dumpCounts(std::ostream& os, IOTracker& iot) const
{
    printCount(os, "Number of logical disks", "\t\t", getNumberOfLogicalDisks(iot));
    printCount(os, "Number of available disks", "\t", getNumberOfAvailableDisks(iot));
    printCount(os, "Number of available fast disks", "\t", getNumberOfAvailableFastDisks(iot));
    printCount(os, "Number of available bulk disks", "\t", getNumberOfAvailableBulkDisks(iot));
    printCount(os, "Number of available cache disks", "\t", getNumberOfAvailableCacheDisks(iot));
    printCount(os, "Number of missing disks", "\t\t", getNumberOfMissingDisks(iot));
    printCount(os, "Number of critical disks", "\t", getNumberOfCriticalDisks(iot));
    std::vector<UINT16> missing;
    (void)getMissingDiskList(missing, iot); // fails only by an API point, leaving the list empty
    if (missing.empty()) {
        return;
    }
    os << "Missing logical disk list\t:";
    for (const UINT16 ld : missing) {
        os << " " << ld;
    }
    os << std::endl;
}

// Uses the map stored by the last update and does not recompute it. Members 0x05 with critical
// 0x04 print logical disk 0 as NonCritical and logical disk 2 as Critical; numbers outside the
// member map are skipped.
void DiskPackManager::dumpCriticalDisks(std::ostream& os) const
{
    os << "Critical Disk identification\t:" << std::endl;
    const UINT32 members = mDis.logicalDiskBm();
    const UINT32 critical = getCriticalDiskMap();
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if ((members & (1U << ld)) == 0) {
            continue;
        }
        os << " -> Logical " << ld << " is deemed " << ((critical & (1U << ld)) != 0 ? "" : "Non") << "Critical"
           << " by ZM " << std::endl;
    }
}

void DiskPackManager::dumpTranslations(std::ostream& os) const
{
    os << "Logical To Physical Translation\t:" << std::endl;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if (const DIS::LogicalDiskContainer* container = mDis.container(ld)) {
            // A width applies only to the next item written, so it is set again before each
            // number.
            os << " -> Logical " << std::setw(2) << ld << " corresponds to physical " << std::setw(2)
               << container->slot;
            printFlagWords(os, container->flags);
            os << std::endl;
        }
    }
    os << "Physical To Logical Translation\t:" << std::endl;
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        // There is no index by slot, so the containers are searched for each slot to get the lines
        // in slot order. An empty slot prints nothing.
        for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
            const DIS::LogicalDiskContainer* container = mDis.container(ld);
            if (container != nullptr && container->slot == slot) {
                os << " -> Physical " << std::setw(2) << slot << " corresponds to logical " << std::setw(2) << ld;
                printFlagWords(os, container->flags);
                os << std::endl;
            }
        }
    }
}

void DiskPackManager::dumpResync(std::ostream& os) const
{
    // A flush time of zero stands for nothing stored, and the return then skips the line on resync
    // availability as well.
    if (mLastFlushTime == 0) {
        os << "No stored resync disk info" << std::endl;
        return;
    }
    os << "Stored resync disk info:" << std::endl
       << " Last removed WWN = " << mLastRemovedWWN << std::endl
       << " Last removed LD  = " << mLastRemovedLd << std::endl
       << " Last flush time  = " << mLastFlushTime << std::endl;
    if (mResyncAvailable) {
        os << " Resync available, new LD = " << mResyncNewLd << std::endl;
    }
}

// Streaming a manager is the verbose dump, master record included.
std::ostream& operator<<(std::ostream& os, const DiskPackManager& manager)
{
    manager.Dump(os, true);
    return os;
}

// With reset set, the timings are cleared and nothing is printed, whatever summary says; otherwise
// each title is followed by its figures.
void DiskPackManager::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    for (UINT32 which = 0; which < kTimingCount; ++which) {
        if (reset) {
            mTimings[which].Reset();
            continue;
        }
        os << kTimingTitles[which] << std::endl;
        // The flag is inverted because Dump is passed the opposite of summary.
        mTimings[which].Dump(os, !summary, 2);
    }
}

namespace {

void DiskPackManagerDiags(std::ostream& os)
{
    os << "Diags for Disk Pack Manager" << std::endl << std::endl;
    // The instance is fetched when the diagnostic runs, not when the handler below is constructed,
    // so building the handler does not depend on the manager.
    DiskPackManager::GetInstance()->Dump(os, true);
}

// Defined at namespace scope so that the handler exists for the life of the program; no other code
// here refers to it by name.
DiagnosticHandler diskPackManagerDiagnostics(DiskPackManagerDiags, "DiskPackManager", kDiagnosticSafety);

} // namespace
