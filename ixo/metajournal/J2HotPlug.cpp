// Disks that come and go while the pack is loaded. A removed disk's slot
// keeps its header and journalettes, so that the disk, or a clone of it,
// gets its pending entries back in whatever slot it returns to; a disk the
// journal does not know gets empty journalettes.
#include <sstream>
#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Traces.h"
#include "platform/vx/taskLib.h"

namespace {

// Without an event log the text is dropped, and the hot plug goes on.
void postHotPlugEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

const char* operationName(int op) { return op == J2Manager::ADD ? "ADD" : "REMOVE"; }

} // namespace

// Bit n stands for slot n, and each call replaces the whole map: 0x5 makes slots 0 and 2 critical.
// rebootIfCritical() reads it when a disk is removed.
void J2Manager::updateCriticalDiskMap(UINT32 slots)
{
    TRACE(j2TraceVrbmFlow) << "J2Manager::updateCriticalSlotsMap: "
                           << "critical slots bitmap = 0x" << std::hex << slots << std::dec << std::endl;
    mCriticalSlots.store(slots);
}

// Holds both locks across a hot plug, so neither commits nor spills see a half-changed slot.
// Taking them requires that the caller owns neither; releasing them requires that it owns both
// exclusively.
void J2Manager::hotPlugInterlock(bool lock)
{
    if (lock) {
        IXO_ASSERT("!softLock.OwnsLock ()", !lJ2Soft.OwnsLock());
        IXO_ASSERT("!flushLock.OwnsLock ()", !rJ2Flush.OwnsLock());
        for (;;) {
            rJ2Flush.LockExclusive();
            // Only tried, never waited for: blocking here with the flush lock held could deadlock
            // against a commit that has the soft lock and waits for a spill.
            if (!lJ2Soft.TryLockExclusive().failed()) {
                return;
            }
            // A commit holds the soft lock and may wait for a spill: let
            // it have the flush lock meanwhile.
            rJ2Flush.LockRelease();
            (void)vx::taskDelay(1); // a sleep cut short only retries sooner
        }
    }
    // Reached only for a release, since the loop above leaves by its return.
    IXO_ASSERT("softLock.isExclusive ()", lJ2Soft.isExclusiveLocked());
    IXO_ASSERT("softLock.OwnsLock ()", lJ2Soft.OwnsLock());
    IXO_ASSERT("flushLock.isExclusive ()", rJ2Flush.isExclusiveLocked());
    IXO_ASSERT("flushLock.OwnsLock ()", rJ2Flush.OwnsLock());
    lJ2Soft.LockRelease();
    rJ2Flush.LockRelease();
}

// Looks through headers that are no longer valid too. That is how a returning disk is found,
// because hotRemove() leaves the identity in place. The lowest matching slot wins, and -1 means no
// header names the disk.
int J2Manager::headerHolding(const DiskIdentifier& id) const
{
    for (unsigned k = 0; k < maxDisks; ++k) {
        if (mSoftJournal.header(k).diskId == id) {
            return int(k);
        }
    }
    return -1;
}

void J2Manager::hotPlug(unsigned short slot, int op)
{
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::hotPlug: DriveNumber = " << slot << ", op = " << operationName(op)
                           << std::endl;
    IXO_ASSERT_CMP("dn", slot, <, "maxDisks", maxDisks);
    switch (op) {
    case ADD:
        // Before the journal is loaded there is no slot to fill on its own, so the whole soft
        // start runs instead.
        if (!isLoaded()) {
            TRACE(j2TraceVrblFlow) << "J2Manager::hotPlug: "
                                   << "hot add before LDP, vectoring through startSoft()" << std::endl;
            startSoft();
        } else {
            hotAdd(slot);
        }
        break;
    case REMOVE:
        // Returning here also passes over hotRemove(), and with it the reboot check for critical
        // slots.
        if (!isLoaded()) {
            std::ostringstream text;
            text << "J2::hotPlug: ignoring remove on slot " << slot << " because journals are in READ ONLY mode";
            postHotPlugEvent(text);
            return;
        }
        hotRemove(slot);
        break;
    default: {
        std::ostringstream text;
        text << "J2::hotPlug: Unknown hotplug op = " << op;
        postHotPlugEvent(text);
        break;
    }
    }
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::hotPlug " << std::endl;
}

// Finds whose pending entries the new disk should get, replays them, then gives the slot empty
// journalettes. For example, a disk removed dirty from slot 2 that returns in slot 5 is found
// under header 2, gets those entries written to disk 5, and is then bound to slot 5. A slot
// missing from the disk map changes nothing.
void J2Manager::hotAdd(unsigned short slot)
{
    hotPlugInterlock(true);
    const WwnMap present = DiskManager::GetInstance()->GetDiskWWNMap();
    for (const auto& [entrySlot, identity] : present) {
        TRACE(j2TraceVrbhFlow) << "J2Manager::hotPlug: "
                               << "disk " << entrySlot << "=>[" << *identity << "]" << std::endl;
        if (entrySlot != slot) {
            continue;
        }
        const DiskIdentifier& disk = *identity;
        J2diskHeader& dh = mSoftJournal.header(slot);
        // An occupied slot is left as it is: resetting its journalettes would throw away entries
        // still to be spilled.
        if (dh.valid != 0) {
            j2TraceAllError << "J2Manager::hotPlug: "
                            << "Already a disk in slot " << slot << std::endl;
            IXO_ASSERT("!dh->valid", dh.diskId == disk);
            j2TraceAllError << "J2Manager::hotPlug: "
                            << "ALLOWING CONTINUATION, disk is the same!" << std::endl;
            break;
        }
        DiskIdentifier named;
        const StatusCode identRead = readIdentBlock(slot, named);
        // A block that could not be read says nothing about cloning, so such a disk is matched by
        // its own identity below.
        const bool namesOther = !identRead.failed() && named != disk;
        // After a pack load only the pack's own disks fill journalettes, so
        // a dirty one names a disk of this pack.
        int k = namesOther ? cloneSource(named, present).header : -1;
        const bool cloned = k >= 0;
        if (cloned) {
            std::ostringstream text;
            text << "J2::hotPlug::ADD: disk " << slot << " was CLONED from [" << named << "] to [" << disk << "]";
            postHotPlugEvent(text);
        } else {
            if (namesOther) {
                std::ostringstream text;
                text << "J2::hotPlug::ADD: disk " << slot << " not a CLONE of [" << named << "]: present or clean";
                postHotPlugEvent(text);
            }
            // Reached when the block names this disk, names one that is no clone source, or gave
            // no name.
            k = headerHolding(disk);
        }
        if (k >= 0 && mSoftJournal.header(unsigned(k)).valid != 0) {
            // The same identity bound in another slot: replaying one disk's
            // entries onto another would overwrite its metadata.
            std::ostringstream text;
            text << "J2::hotPlug::ADD: disk " << slot << " [" << disk << "] bound in slot " << k << ", no replay";
            postHotPlugEvent(text);
        } else if (k >= 0) {
            // Must come before bindSlot(): when k is this very slot, binding would reset the
            // journalettes that hold the entries.
            replayOnto(unsigned(k), slot, cloned);
        }
        bindSlot(slot, disk);
        // Comes after the replay, so until then the block still names the source whose entries the
        // disk needs. Read errors other than NotFound leave the block alone.
        if (namesOther || identRead.value == StatusCode::NotFound) {
            (void)writeIdentBlock(slot, disk); // a disk without its block is matched by identity
        }
        break;
    }
    hotPlugInterlock(false);
}

// Writes the pending entries kept in slot k to the disk now in `slot`. The header of k is revived
// for the time of the replay, so the caller must hold the interlock and k must not be bound.
void J2Manager::replayOnto(unsigned k, unsigned short slot, bool cloned)
{
    TRACE(j2TraceVrbhFlow) << "J2Manager::hotPlug: "
                           << "added disk was in slot " << k << std::endl;
    J2diskHeader& dh = mSoftJournal.header(k);
    if (isClean(dh)) {
        TRACE(j2TraceVrblFlow) << "J2Manager::hotPlug: "
                               << "added disk was CLEAN when removed, "
                               << "no replay needed" << std::endl;
        return;
    }
    std::ostringstream text;
    text << "J2::hotPlug: added disk was DIRTY when removed, "
         << "replaying from slot " << k << " to disk " << slot << (cloned ? " [CLONED]" : "");
    postHotPlugEvent(text);
    // doSpill() writes to the disk number in the header, and needSpill() turns down a header that
    // is not valid, so both fields are set before the loop.
    dh.diskNum = slot;
    dh.valid = 1;
    const int active = int(qvAtomicGet32(&dh.active));
    // The buffer swapped out earlier goes first and the one in use last, so where both hold a
    // write for the same sector the newer data stays. With active = 1 the order is 0, then 1.
    for (const int buffer : {active ^ 1, active}) {
        if (needSpill(k, buffer)) {
            doSpill(k, true, buffer);
        }
    }
    dh.valid = 0;
    // With the identity gone, headerHolding() cannot offer the replayed slot for this disk again.
    dh.diskId.Reset();
}

// Makes the slot ready for commits with both journalettes empty. Whatever they still held is
// dropped, so entries that are wanted must be replayed first.
void J2Manager::bindSlot(unsigned short slot, const DiskIdentifier& disk)
{
    TRACE(j2TraceVrblFlow) << "J2Manager::hotPlug: "
                           << "making soft journalette " << slot << " match: disk " << slot << "\n\t=> [" << disk << "]"
                           << std::endl;
    J2diskHeader& dh = mSoftJournal.header(slot);
    dh.diskNum = slot;
    dh.diskId = disk;
    dh.valid = 1;
    // The slot has to join the buffer the whole journal is using now; its own old value may date
    // from before a number of swaps.
    const UINT32 inUse = qvAtomicGet32(&mSoftJournal.soft()->bufferInUse);
    qvAtomicSet32(&dh.active, inUse);
    mSoftJournal.location[slot] = mSoftJournal.buffers[inUse][slot];
    resetSoftJournalette(slot, 0);
    resetSoftJournalette(slot, 1);
}

// The critical check comes before any lock is taken, as it may reboot.
void J2Manager::hotRemove(unsigned short slot)
{
    rebootIfCritical(slot);
    hotPlugInterlock(true);
    J2diskHeader& dh = mSoftJournal.header(slot);
    // Read before the valid flag and the cleansed marks change below, so that the event reports
    // the state at removal.
    const bool clean = isClean(dh);
    TRACE(j2TraceVrblFlow) << "J2Manager::hotPlug: "
                           << "REMOVAL of disk from slot " << slot << " with journalette "
                           << (clean ? "CLEAN" : "DIRTY") << std::endl;
    if (!clean) {
        std::ostringstream text;
        text << "J2::hotPlug: REMOVAL of disk from slot " << slot << " with DIRTY journalette";
        postHotPlugEvent(text);
    }
    const unsigned long active = qvAtomicGet32(&dh.active);
    if (dh.valid == 0) {
        j2TraceAllError << "J2Manager::hotPlug: "
                        << "REMOVE on ** MISSING ** disk, slot " << slot << std::endl;
    }
    // Only the flag is cleared. The identity and the journalettes stay for hotAdd() to find.
    dh.valid = 0;
    cleanseJournalette(slot, active ^ 1);
    cleanseJournalette(slot, active);
    hotPlugInterlock(false);
}
