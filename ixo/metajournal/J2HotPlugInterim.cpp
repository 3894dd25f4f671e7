// The least of the spill and the start-up that hot plug needs, until their
// own code takes over: the replay of a journalette straight to its disk,
// the cleansed mark, and the reboot for a critical slot.
// TODO(metajournal): goes when the spill and the start-up merge.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Records.h"
#include "ixo/metajournal/J2Traces.h"

// Judges one buffer of a slot. A slot without a valid header never needs a spill, which is why
// replayOnto() sets the flag first.
bool J2Manager::needSpill(UINT32 slot, int buffer) const
{
    const J2diskHeader& dh = mSoftJournal.header(slot);
    if (dh.valid == 0) {
        return false;
    }
    if (!isClean(dh, static_cast<unsigned long>(buffer))) {
        return true;
    }
    TRACE(j2TraceVrbmFlow) << "J2Manager::needSpill: soft journalette for disk " << dh.diskNum << "/" << buffer
                           << " CLEAN" << std::endl;
    return false;
}

// Walks the atomic sets of one journalette in order and writes each transaction straight to the
// disk, then flushes the disk and empties the journalette. Only replays may come this way.
void J2Manager::doSpill(UINT32 slot, bool replay, int buffer)
{
    IXO_ASSERT("replay", replay);
    const J2diskHeader& dh = mSoftJournal.header(slot);
    UINT8* const journalette = mSoftJournal.buffers[buffer][slot].journalette;
    UINT8* const end = journalette + j2CtrlSize;
    DiskManager* dm = DiskManager::GetInstance();
    // The size check comes before valid(), so no set header is read past the end of the control
    // area. The first set that is not valid ends the walk.
    for (auto* set = reinterpret_cast<AtomicSet*>(journalette);
         reinterpret_cast<UINT8*>(set) + sizeof(AtomicSet) <= end && set->valid(); set = set->next()) {
        // A set that would reach past the control area is not replayed, and nothing after it is
        // looked at.
        if (reinterpret_cast<UINT8*>(set->next()) > end) {
            break;
        }
        for (UINT16 i = 0; i < set->numTran; ++i) {
            const J2Transaction& t = set->trans()[i];
            // The disks take buffers of whole pages only.
            const size_t bytes = size_t(t.sectors()) * 512;
            // Rounded up to whole pages: 3 sectors are 1536 bytes and get 4096, 9 sectors are 4608
            // bytes and get 8192. The write below still passes the true sector count, so the
            // padding does not reach the disk.
            void* data = aligned_alloc(4096, (bytes + 4095) / 4096 * 4096);
            IXO_ASSERT("data", data != nullptr);
            // The payload position counts sectors from the start of the journalette: 40 means byte
            // 20480.
            memcpy(data, journalette + UINT64(t.payload) * 512, bytes);
            (void)dm->WriteData(dh.diskNum, data, t.lba.get(), t.sectors());
            free(data);
        }
    }
    (void)dm->FlushOneDrive(dh.diskNum);
    resetSoftJournalette(int(slot), static_cast<unsigned long>(buffer));
}

// Sets a mark and leaves header and contents untouched. The array is indexed by buffer first, the
// reverse of the parameter order.
void J2Manager::cleanseJournalette(unsigned long disk, unsigned long buf)
{
    qvAtomicSet32(&mSoftJournal.journaletteCleansed[buf][disk], 1);
}

// With a map of 0x5, slot 2 tests 0x4 and reboots, while slot 1 tests 0x2 and returns. The slot
// must be below 32 for the shift; hotPlug() has checked it against maxDisks.
void J2Manager::rebootIfCritical(UINT16 slot) const
{
    if ((mCriticalSlots.load() & (1U << slot)) == 0) {
        return;
    }
    std::ostringstream text;
    text << "J2::rebootIfCritical: slot #" << slot << " IS CRITICAL AND MISSING REBOOTING";
    // The events go out before the reboot request, and a log that is absent does not hold the
    // reboot back.
    const SystemEventLogs logs = systemEventLogs();
    if (logs.eventLog != nullptr) {
        logs.eventLog->PostEvent(text);
    }
    if (logs.userEventLog != nullptr) {
        const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
        (void)logs.userEventLog->PostEvent(212, &args);
    }
    j2TraceAllInfo << text.str() << std::endl << " " << std::endl << " " << std::endl;
    diskSystem().Reboot("Loaded diskpack has become non-viable. Reporter is J2");
}
