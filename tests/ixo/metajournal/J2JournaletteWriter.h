// Atomic sets laid into one journalette of the journal's partition by hand,
// as a commit lays them: each set's header and records in the control area,
// their data back to back in the payload area, the next position's magic
// and set ID cleared, and the set's magic stored last. For tests that need
// a journalette in a given state (dirty, torn, overfull) without a commit.
//
//     j2test::JournaletteWriter writer(j2->softJournal(), 1, 0); // slot 1, buffer 0, emptied
//     writer.addSet(0x10, {{100, j2test::filled(8, 0xAA)}, {300, j2test::filled(1, 0xBB), handle}});
//     writer.markDirty();
#pragma once

#include <cstring>
#include <vector>

#include "ixo/metajournal/J2Layout.h"
#include "ixo/metajournal/J2Records.h"

namespace j2test {

constexpr size_t kSector = 512;

// `sectors` whole sectors of one byte.
inline std::vector<UINT8> filled(size_t sectors, UINT8 byte) { return std::vector<UINT8>(sectors * kSector, byte); }

struct Write {
    UINT64 lba;
    std::vector<UINT8> data; // whole sectors
    UINT32 clid = 0;         // a handle (j2handles::put), or 0
    bool errorInject = false;
};

class JournaletteWriter {
public:
    // Starts on an empty journalette; its clean flag is left as it is.
    JournaletteWriter(const J2SoftJournal& journal, unsigned slot, unsigned buffer)
        : mJournal(journal), mSlot(slot), mBuffer(buffer), mStart(journal.buffers[buffer][slot].journalette),
          mNext(mStart)
    {
        clearPosition(mNext);
    }

    // Appends one set; its header. A set that does not fit the journalette
    // is the test's own error.
    AtomicSet& addSet(UINT64 setId, const std::vector<Write>& writes, UINT32 extraClids = 0)
    {
        auto* set = reinterpret_cast<AtomicSet*>(mNext);
        set->setID.set(setId);
        set->numTran = static_cast<UINT16>(writes.size());
        set->extraClids.set(extraClids);
        for (size_t i = 0; i < writes.size(); ++i) {
            J2Transaction& tran = set->trans()[i];
            const Write& write = writes[i];
            tran.clid.set(write.clid);
            tran.lba.set(write.lba);
            tran.payload = mPayloadSector;
            tran.numSecs = static_cast<UINT16>(write.data.size() / kSector) |
                           (write.errorInject ? J2Transaction::kErrorInject : UINT16(0));
            std::memcpy(mStart + size_t(mPayloadSector) * kSector, write.data.data(), write.data.size());
            mPayloadSector = static_cast<UINT16>(mPayloadSector + write.data.size() / kSector);
        }
        mNext = reinterpret_cast<UINT8*>(set->next());
        clearPosition(mNext);
        __atomic_store_n(&set->magic, J2recordMagic, __ATOMIC_RELEASE);
        return *set;
    }

    // The journalette holds sets its disk has not received.
    void markDirty() { qvAtomicSet32(&mJournal.header(mSlot).clean[mBuffer], 0); }
    UINT8* start() const { return mStart; }

private:
    // The magic and set ID after the last set: a reader stops there.
    void clearPosition(UINT8* at) const
    {
        if (at + offsetof(AtomicSet, numTran) <= mStart + j2CtrlAreaSize) {
            std::memset(at, 0, offsetof(AtomicSet, numTran));
        }
    }

    const J2SoftJournal& mJournal;
    unsigned mSlot;
    unsigned mBuffer;
    UINT8* mStart;
    UINT8* mNext;
    UINT16 mPayloadSector = j2FirstPayloadSector;
};

} // namespace j2test
