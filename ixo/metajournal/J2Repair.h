// Walks of a journalette's chain of atomic-set records that trust nothing
// they read: after a restart the partition may hold anything, so a record
// counts only when it lies whole inside the control area and each of its
// writes inside the journalette's payload.
#pragma once

#include "ixo/metajournal/J2Records.h"

// What a walk of one journalette found.
struct J2Walk {
    // The last record of the chain; null when it has none.
    AtomicSet* last = nullptr;
    // The header position after the last record, where the next commit
    // goes; null when no header fits there.
    AtomicSet* end = nullptr;
    unsigned sets = 0;
    // False when a record with the magic fails the checks: the walk stops
    // there and the journalette must not be replayed.
    bool sound = true;
};

// Whether the record at `offset` bytes into its journalette lies inside
// the control area with at least one write, each of 1 to 0x7FFF sectors
// inside the payload. Its magic is not looked at.
bool j2RecordSound(const AtomicSet& set, UINT32 offset);

// Follows the chain from the journalette's first byte, handing each sound
// record to `visit`; no position outside the control area is read.
template <typename Visit>
J2Walk walkJournalette(UINT8* journalette, Visit visit)
{
    J2Walk walk;
    // The magic and set ID of a header position lie inside the area.
    for (UINT32 offset = 0; offset <= j2CtrlSize;) {
        auto* set = reinterpret_cast<AtomicSet*>(journalette + offset);
        if (!set->valid()) {
            walk.end = set;
            return walk;
        }
        if (!j2RecordSound(*set, offset)) {
            walk.sound = false;
            return walk;
        }
        visit(*set);
        walk.last = set;
        ++walk.sets;
        offset += UINT32(sizeof(AtomicSet) * (1U + set->numTran));
    }
    return walk;
}

inline J2Walk walkJournalette(UINT8* journalette)
{
    return walkJournalette(journalette, [](AtomicSet&) {});
}
