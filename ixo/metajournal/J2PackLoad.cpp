// The journal's pack load and unload: the disk headers bound to the pack's
// disks, each disk carrying an ident block naming itself, and the release
// of the cache pins a removed disk's journalette holds.
#include <sstream>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Traces.h"

namespace {

std::string bracketed(const DiskIdentifier& id)
{
    std::ostringstream text;
    text << "[" << id << "]";
    return text.str();
}

} // namespace

// Sets of disks no longer present are dropped: nothing could replay them.
void J2Manager::emptyJournalettes()
{
    qvAtomicSet32(&mSoftJournal.soft()->bufferInUse, 0);
    for (unsigned k = 0; k < maxDisks; ++k) {
        J2diskHeader& dh = mSoftJournal.header(k);
        if (!isClean(dh)) {
            postEvent("J2Manager::LDP: INFO:discarding DIRTY journalette for disk " + std::to_string(k) + " " +
                      bracketed(dh.diskId));
            // A reload after an unload that could not spill: this run's
            // pins go with the sets.
            releasePins(k, 0);
            releasePins(k, 1);
        }
        __atomic_store_n(&dh.magic, J2signature, __ATOMIC_RELEASE);
        dh.valid = 0;
        qvAtomicSet32(&dh.active, 0);
        mSoftJournal.location[k] = mSoftJournal.buffers[0][k];
        resetSoftJournalette(int(k), 1);
        resetSoftJournalette(int(k), 0);
    }
}

void J2Manager::bindDisk(unsigned short slot, const DiskIdentifier& id)
{
    J2diskHeader& dh = mSoftJournal.header(slot);
    dh.diskId = id;
    dh.valid = 1;
    dh.diskNum = slot;
    TRACE(j2TraceVrblFlow) << "making soft journalette " << slot << " match disk " << slot << " " << bracketed(id)
                           << std::endl;
    DiskIdentifier named;
    const StatusCode read = readIdentBlock(slot, named);
    if (read.value == StatusCode::NotFound) {
        (void)writeIdentBlock(slot, id); // a disk without its block is found again at the next load
    } else if (!read.failed() && named != id) {
        postEvent("J2::LDP: disk " + std::to_string(slot) + " was CLONED from " + bracketed(named) + " to " +
                  bracketed(id));
        (void)writeIdentBlock(slot, id);
    }
}

StatusCode J2Manager::LoadDiskPack()
{
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::LoadDiskPack: " << std::endl;
    mCriticalSlots.store(0);
    IXO_ASSERT("failLoadInvalidJ2 == false", !mFailLoadInvalidJ2);
    // Emptying the journalettes again would drop what the load committed.
    if (isLoaded()) {
        TRACE(j2TraceAllError) << "J2Manager::LoadDiskPack: pack already loaded, journal kept" << std::endl;
        return StatusCode::Success;
    }
    if (__atomic_load_n(&mSoftJournal.soft()->magic, __ATOMIC_ACQUIRE) == J2upgradeSignature) {
        TRACE(j2TraceVrblFlow) << "J2Manager::LoadDiskPack: "
                               << "Zapping journal and rebooting to complete UPGRADE" << std::endl;
        __atomic_store_n(&mSoftJournal.soft()->magic, 0U, __ATOMIC_RELEASE);
        diskSystem().Reboot("J2::LDP: Rebooting for UPGRADE");
    }
    // Read-only, the journalettes keep what startSoft did not replay, and
    // no header or ident block is rewritten.
    if (systemReadOnlyMode()) {
        mLoaded.store(true);
        TRACE(j2TraceVrblFlow) << "<<<< J2Manager::LoadDiskPack: READ-ONLY, journal kept" << std::endl;
        return StatusCode::Success;
    }
    emptyJournalettes();
    for (const auto& [slot, identity] : DiskManager::GetInstance()->GetDiskWWNMap()) {
        if (slot >= maxDisks) {
            j2TraceAllError << "J2Manager::LoadDiskPack: "
                            << "more disks in WWN container than maxDisks [" << slot << "]" << std::endl;
            break;
        }
        if (identity != nullptr) {
            bindDisk(slot, *identity);
        }
    }
    TRACE(j2TraceVrblFlow) << "J2Manager::LoadDiskPack: Reset all journalettes free space, ctrl = " << j2CtrlSize
                           << " bytes, payload = " << j2PayloadSize << " bytes" << std::endl;
    mLoaded.store(true);
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::LoadDiskPack: " << std::endl;
    return StatusCode::Success;
}

StatusCode J2Manager::UnloadDiskPack()
{
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::UnloadDiskPack: " << std::endl;
    (void)forceFlush(false); // what cannot be spilled stays in the journal for the next start
    // The last records the managers wrote on the way out (the standby
    // record among them) must be on the media, not in a drive's cache,
    // before the disk manager lets the disks go.
    (void)DiskManager::GetInstance()->FlushAllDrives(); // each drive reports its own failure
    mLoaded.store(false);
    mCriticalSlots.store(0);
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::UnloadDiskPack: " << std::endl;
    return StatusCode::Success;
}

StatusCode J2Manager::restoreIdentBlock(unsigned short slot)
{
    const DiskIdentifier* id = DiskManager::GetInstance()->GetDiskWWN(slot);
    return id == nullptr ? StatusCode(StatusCode::DiskNotPresent) : writeIdentBlock(slot, *id);
}

void J2Manager::cleanseJournalette(unsigned long disk, unsigned long buf)
{
    IXO_ASSERT("softLock.isExclusive () && softLock.OwnsLock ()", lJ2Soft.isExclusiveLocked() && lJ2Soft.OwnsLock());
    IXO_ASSERT("flushLock.isExclusive () && flushLock.OwnsLock ()",
               rJ2Flush.isExclusiveLocked() && rJ2Flush.OwnsLock());
    IXO_ASSERT_CMP("buf", buf, <, "maxBufs", static_cast<unsigned long>(maxBufs));
    IXO_ASSERT_CMP("disk", disk, <, "maxDisks", static_cast<unsigned long>(maxDisks));
    const J2diskHeader& dh = mSoftJournal.header(disk);
    if (dh.valid != 0) {
        TRACE(j2TraceAllError) << "J2Manager::cleanseJournalette: disk " << dh.diskNum << " PRESENT" << std::endl;
    }
    IXO_ASSERT("!dh->valid", dh.valid == 0);
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::cleanseJournalette: journalette/buffer = " << disk << "/" << buf
                           << std::endl;
    const char* const prefix = "J2Manager::cleanseJournalette: soft journalette for disk/buffer ";
    if (qvAtomicGet32(&mSoftJournal.journaletteCleansed[buf][disk]) == 1) {
        TRACE(j2TraceVrblFlow) << prefix << dh.diskNum << "/" << buf << " already cleansed" << std::endl;
        return;
    }
    qvAtomicSet32(&mSoftJournal.journaletteCleansed[buf][disk], 1);
    if (isClean(dh, buf)) {
        TRACE(j2TraceVrblFlow) << prefix << dh.diskNum << "/" << buf << " CLEAN" << std::endl;
        return;
    }
    // An earlier run's records hold no pins of this one: their handles
    // read as none.
    releasePins(UINT32(disk), int(buf));
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::cleanseJournalette " << std::endl;
}
