// The atomic-set records of a journalette's control area: a chain of set
// headers, each followed by one record per write of the set on that slot.
// A record is valid exactly when its magic is J2recordMagic; the chain ends
// at the first header position that holds anything else. The journal lives
// in persistent memory, so wide fields are stored as 16-bit halves, low
// half first, which keeps every store within the 2-byte alignment of the
// chain.
#pragma once

#include <cstddef>

#include "ixo/metajournal/J2Layout.h"

// A value wider than 16 bits kept as its 16-bit halves, lowest first.
template <typename T>
struct J2Halves {
    static constexpr unsigned kHalves = sizeof(T) / 2;
    UINT16 half[kHalves];

    T get() const
    {
        T value = 0;
        for (unsigned i = kHalves; i-- > 0;) {
            value = static_cast<T>((value << 16) | half[i]);
        }
        return value;
    }
    void set(T value)
    {
        for (unsigned i = 0; i < kHalves; ++i) {
            half[i] = static_cast<UINT16>(value >> (16 * i));
        }
    }
};

// One staged write: where its data lies in the journalette (in sectors
// from the journalette's start) and where it goes on the disk.
struct J2Transaction {
    // The error-injection mark in numSecs; the length is in the rest.
    static constexpr UINT16 kErrorInject = 0x8000;
    static constexpr UINT16 kSectorsMask = 0x7FFF;

    J2Halves<UINT32> clid;
    J2Halves<UINT64> lba;
    UINT16 payload;
    UINT16 numSecs;

    UINT32 sectors() const { return numSecs & kSectorsMask; }
    bool errorInject() const { return (numSecs & kErrorInject) != 0; }
};
static_assert(sizeof(J2Transaction) == 16);
static_assert(offsetof(J2Transaction, lba) == 4 && offsetof(J2Transaction, payload) == 12 &&
              offsetof(J2Transaction, numSecs) == 14);

// The header of one set's entry on one slot; its records follow it.
struct AtomicSet {
    UINT16 magic;
    J2Halves<UINT64> setID;
    UINT16 numTran;
    J2Halves<UINT32> extraClids;

    J2Transaction* trans() { return reinterpret_cast<J2Transaction*>(this + 1); }
    const J2Transaction* trans() const { return reinterpret_cast<const J2Transaction*>(this + 1); }
    // Where the next header position of the chain lies.
    AtomicSet* next() { return reinterpret_cast<AtomicSet*>(trans() + numTran); }
    const AtomicSet* next() const { return reinterpret_cast<const AtomicSet*>(trans() + numTran); }
    bool valid() const { return __atomic_load_n(&magic, __ATOMIC_ACQUIRE) == J2recordMagic; }
};
static_assert(sizeof(AtomicSet) == 16);
static_assert(offsetof(AtomicSet, setID) == 2 && offsetof(AtomicSet, numTran) == 10 &&
              offsetof(AtomicSet, extraClids) == 12);
// The magic and set ID that a repair reads after a slot's last record.
static_assert(j2CtrlAreaSize - j2CtrlSize == offsetof(AtomicSet, numTran));

// Sectors of 512 bytes from a journalette's start to its payload area: the
// first record of a journalette names its data there.
constexpr UINT16 j2FirstPayloadSector = j2CtrlAreaSize / 512;
static_assert(j2FirstPayloadSector == 34);
