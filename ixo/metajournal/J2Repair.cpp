#include "ixo/metajournal/J2Repair.h"

#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Traces.h"

namespace {

constexpr UINT32 kSector = 512;

bool writeSound(const J2Transaction& write)
{
    const UINT32 sectors = write.sectors();
    return sectors >= 1 && write.payload >= j2FirstPayloadSector &&
           (UINT32(write.payload) + sectors) * kSector <= j2JournaletteSize;
}

} // namespace

bool j2RecordSound(const AtomicSet& set, UINT32 offset)
{
    if (offset + sizeof(AtomicSet) > j2CtrlSize) {
        return false; // its count lies past the area
    }
    // A commit leaves room for the next header's magic and set ID.
    if (set.numTran == 0 || offset + sizeof(AtomicSet) * (1U + set.numTran) > j2CtrlSize) {
        return false;
    }
    for (UINT16 t = 0; t < set.numTran; ++t) {
        if (!writeSound(set.trans()[t])) {
            return false;
        }
    }
    return true;
}

unsigned J2Manager::repairTornSets()
{
    const unsigned long g = qvAtomicGet32(&mSoftJournal.soft()->bufferInUse);
    unsigned repairs = 0;
    for (unsigned i = 0; i + 1 < maxDisks; ++i) {
        const unsigned long active = qvAtomicGet32(&mSoftJournal.header(i).active);
        if (active != g) {
            TRACE(j2TraceVrbmFlow) << "J2::init: skipping fixup on journalette " << i
                                   << " because active buffer mismatch, journal=" << active << ", master=" << g
                                   << std::endl;
            continue;
        }
        const J2Walk master = walkJournalette(mSoftJournal.buffers[g][i].journalette);
        if (master.sound && master.last != nullptr) {
            repairs += completeSet(i, g, master.last->setID.get());
        }
    }
    if (repairs != 0) {
        postEvent("J2: Repaired " + std::to_string(repairs) + " broken sub-transactions in the journal");
    }
    return repairs;
}

// A set is published slot by slot in slot order, its set ID stored before
// any magic: a slot after `master` whose chain ends at a sound record of
// the set without its magic lost the rest of that publication. Commits and
// resets clear the magic and set ID after a chain's end, so an ID found
// there is this set's, never one left from before.
unsigned J2Manager::completeSet(unsigned master, unsigned long g, UINT64 id)
{
    unsigned repairs = 0;
    for (unsigned j = master + 1; j < maxDisks; ++j) {
        if (qvAtomicGet32(&mSoftJournal.header(j).active) != g) {
            continue;
        }
        UINT8* journalette = mSoftJournal.buffers[g][j].journalette;
        const J2Walk walk = walkJournalette(journalette);
        if (!walk.sound || walk.end == nullptr || walk.end->setID.get() != id ||
            !j2RecordSound(*walk.end, UINT32(reinterpret_cast<UINT8*>(walk.end) - journalette))) {
            continue;
        }
        __atomic_store_n(&walk.end->magic, J2recordMagic, __ATOMIC_SEQ_CST);
        ++repairs;
        TRACE(j2TraceAllInfo) << "J2::Init: Repairing transaction ID " << id << " in journalette " << j << std::endl;
    }
    return repairs;
}
