// Journal images as a restart finds them: atomic-set entries written into
// a journalette's chain the way a commit lays them out, published (magic
// stored) or cut before their magic.
#pragma once

#include <cstring>
#include <vector>

#include "ixo/metajournal/J2Layout.h"
#include "ixo/metajournal/J2Records.h"
#include "ixo/metajournal/J2Repair.h"

namespace j2image {

// The sectors of payload the chain's entries use.
inline UINT32 payloadSectors(UINT8* journalette)
{
    UINT32 sectors = 0;
    (void)walkJournalette(journalette, [&](AtomicSet& set) {
        for (UINT16 t = 0; t < set.numTran; ++t) {
            sectors += set.trans()[t].sectors();
        }
    });
    return sectors;
}

// Writes an entry of `writes` one-sector writes (to LBA 100 on) at `at`,
// marks the journalette dirty and stores the magic when `published`.
inline AtomicSet* putSetAt(J2SoftJournal& j2, unsigned disk, unsigned buf, AtomicSet* at, UINT64 id, bool published,
                           UINT16 writes = 1)
{
    UINT8* journalette = j2.buffers[buf][disk].journalette;
    UINT32 payload = j2FirstPayloadSector + payloadSectors(journalette);
    at->setID.set(id);
    at->numTran = writes;
    at->extraClids.set(0);
    for (UINT16 t = 0; t < writes; ++t) {
        J2Transaction& write = at->trans()[t];
        write.clid.set(0);
        write.lba.set(100 + t);
        write.payload = UINT16(payload++);
        write.numSecs = 1;
        memset(j2.buffers[buf][disk].journalette + write.payload * 512, int(id & 0xFF), 512);
    }
    memset(static_cast<void*>(at->next()), 0, j2CtrlAreaSize - j2CtrlSize);
    j2.header(disk).clean[buf] = 0;
    if (published) {
        at->magic = J2recordMagic;
    }
    return at;
}

// The same at the chain's end.
inline AtomicSet* putSet(J2SoftJournal& j2, unsigned disk, unsigned buf, UINT64 id, bool published, UINT16 writes = 1)
{
    return putSetAt(j2, disk, buf, walkJournalette(j2.buffers[buf][disk].journalette).end, id, published, writes);
}

// The set IDs of the chain, in order.
inline std::vector<UINT64> chainIds(UINT8* journalette)
{
    std::vector<UINT64> ids;
    (void)walkJournalette(journalette, [&](AtomicSet& set) { ids.push_back(set.setID.get()); });
    return ids;
}

} // namespace j2image
