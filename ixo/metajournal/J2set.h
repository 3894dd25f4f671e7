// The atomic set of one transaction (tracker family): the metadata writes
// it has staged, in staging order, and the journal space they will take in
// each disk slot's journalette. Made when the family's first tracker is and
// deleted by its last; only the family's own thread touches it.
#pragma once

#include "ixo/foundation/clidTracker.h"
#include "ixo/memory/SlabAllocator.h"
#include "ixo/memory/ThreadCachedRecord.h"

class J2subTran;

// Bytes of one slot's active journalette that a set will take there.
struct J2need {
    // Every slot a set touches receives a set header of this size, and
    // each write a control record of the same size.
    static constexpr UINT32 kRecordBytes = 16;
    UINT32 ctrl = kRecordBytes;
    UINT32 payload = 0;
};

class J2set : public SlabAllocator<J2set> {
public:
    // Bits of flags.
    static constexpr UINT8 kFlushFlag = 0x1;
    static constexpr UINT8 kSyncFlag = 0x2;
    // Opened after a sync's snapshot although no newer than its point: its
    // commit does not count towards that sync.
    static constexpr UINT8 J2_AS_NO_SYNC = 0x4;

    static constexpr unsigned kSlots = 6;
    // One journalette's payload and control areas: no set may need more on
    // any slot.
    static constexpr UINT32 j2PayloadSize = 8720512;
    static constexpr UINT32 j2CtrlSize = 17398;

    explicit J2set(UINT64 id) : transID(id) {}
    // Every transaction, a read of cached metadata too, has its set.
    static void* operator new(size_t size) { return ThreadCachedRecord<J2set>::Take(size); }
    static void operator delete(void* p, size_t size) { ThreadCachedRecord<J2set>::Give(p, size); }
    // Releases the writes still staged (a commit skipped or never made).
    virtual ~J2set();
    J2set(const J2set&) = delete;
    J2set& operator=(const J2set&) = delete;

    // Counts the write's journal space on its slot; the slot's pair.
    const J2need& addNeed(const J2subTran& write);
    // Appends a write at the end of the staging order.
    void append(J2subTran* write);
    // Hands over the staged writes, first first, and leaves the set empty.
    J2subTran* takeWrites();
    // A set is open (counted in flight) from its first staged write until
    // its writes are committed or dropped.
    bool isOpen() const { return first != nullptr; }
    UINT32 maxPayload() const;

    UINT64 transID;
    J2subTran* first = nullptr;
    J2subTran* last = nullptr;
    clidTracker clids;
    UINT8 flags = 0;
    J2need need[kSlots];
};
