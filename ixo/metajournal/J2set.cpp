/*
 * Tallies journal space per slot and keeps the staged writes as a singly linked chain, which the
 * destructor frees unless takeWrites has already handed it over.
 */
#include "ixo/metajournal/J2set.h"

#include <algorithm>

#include "ixo/metajournal/J2subTran.h"

J2set::~J2set() { deleteWrites(takeWrites()); }

const J2need& J2set::addNeed(const J2subTran& write)
{
    J2need& slot = need[write.drive];
    // Adds to the set header already counted: writes of 512 and 1024 bytes on one slot give ctrl
    // 48 and payload 1536.
    slot.ctrl += J2need::kRecordBytes;
    slot.payload += static_cast<UINT32>(write.window.GetLength());
    return slot;
}

void J2set::append(J2subTran* write)
{
    write->next = nullptr;
    if (last == nullptr) {
        first = write;
    } else {
        last->next = write;
    }
    last = write;
}

J2subTran* J2set::takeWrites()
{
    J2subTran* writes = first;
    first = nullptr;
    last = nullptr;
    return writes;
}

UINT32 J2set::maxPayload() const
{
    return std::max_element(std::begin(need), std::end(need),
                            [](const J2need& a, const J2need& b) { return a.payload < b.payload; })
        ->payload;
}
