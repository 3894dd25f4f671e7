// The stored records of the zone metadata snapshot: the 512-byte header of
// one list and the 8-byte entry of one cached range, both little-endian
// and packed, and the ring order in which a header's list is read. The
// memory pool's LRU builds and re-reads lists (MemoryPoolZmdtSnap.cpp);
// the zone metadata cache keeps them in zone 0 (ixo/zonetable/ZmdtSnapshot.h).
#pragma once

#include <cstddef>

#include "ixo/foundation/ByteOrder.h"
#include "platform/vx/vxTypes.h"

// One cached range as one 64-bit value: bits 0 to 3 zero, 4 to 21 the
// zone, 22 to 42 the first sector of the range in the zone, 43 to 63 its
// length in sectors. Sector and length keep their low 21 bits only.
struct ZmdtSnapEntry {
    static constexpr unsigned kZoneShift = 4;
    static constexpr unsigned kZoneBits = 18;
    static constexpr unsigned kOffsetShift = 22;
    static constexpr unsigned kLengthShift = 43;
    static constexpr unsigned kFieldBits = 21;

    static ZmdtSnapEntry Make(UINT32 zone, UINT64 sector, UINT64 length)
    {
        ZmdtSnapEntry entry;
        entry.value.Set((UINT64{zone} & mask(kZoneBits)) << kZoneShift | (sector & mask(kFieldBits)) << kOffsetShift |
                        (length & mask(kFieldBits)) << kLengthShift);
        return entry;
    }
    UINT32 zone() const { return field(kZoneShift, kZoneBits); }
    UINT32 offset() const { return field(kOffsetShift, kFieldBits); }
    UINT32 length() const { return field(kLengthShift, kFieldBits); }

    LE64 value;

private:
    static constexpr UINT64 mask(unsigned bits) { return (UINT64{1} << bits) - 1; }
    UINT32 field(unsigned shift, unsigned bits) const { return static_cast<UINT32>(value.Get() >> shift & mask(bits)); }
};
static_assert(sizeof(ZmdtSnapEntry) == 8 && alignof(ZmdtSnapEntry) == 1);

// The header of one list. Valid when headerChecksum is the standard CRC-32
// of the 512 bytes with that field 0; dataChecksum is written 0 and never
// checked. The larger generation is the newer list.
struct ZmdtSnapInfoHeader {
    static constexpr UINT32 kSize = 512;

    UINT8 signature[8]; // "ZMDTSnap", no terminator
    LE16 reserved1;
    LE16 version;
    // The ring's slots in use: see ZmdtSnapRuns.
    LE32 headEntry;
    LE32 tailEntry;
    // Where the list lies, in bytes from the start of the snapshot area.
    LE32 baseOffset;
    LE32 maxEntries;
    LE32 entrySize;
    LE32 dataChecksum;
    LE32 headerChecksum;
    LE32 generation;
    UINT8 unused[468];
};
static_assert(sizeof(ZmdtSnapInfoHeader) == ZmdtSnapInfoHeader::kSize);
static_assert(offsetof(ZmdtSnapInfoHeader, version) == 10 && offsetof(ZmdtSnapInfoHeader, headEntry) == 12 &&
              offsetof(ZmdtSnapInfoHeader, tailEntry) == 16 && offsetof(ZmdtSnapInfoHeader, baseOffset) == 20 &&
              offsetof(ZmdtSnapInfoHeader, maxEntries) == 24 && offsetof(ZmdtSnapInfoHeader, entrySize) == 28 &&
              offsetof(ZmdtSnapInfoHeader, dataChecksum) == 32 && offsetof(ZmdtSnapInfoHeader, headerChecksum) == 36 &&
              offsetof(ZmdtSnapInfoHeader, generation) == 40);

// The slots a header's list holds, least recently used first: one run
// [tail, head) when the ring never wrapped, [tail, maxEntries) then
// [0, head) when it did, none when head equals tail. Slots past maxEntries
// are never named.
struct ZmdtSnapRuns {
    enum Case { NoWraparound, Wraparound, NoEntries };
    struct Run {
        UINT32 first;
        UINT32 end;
    };

    explicit ZmdtSnapRuns(const ZmdtSnapInfoHeader& header)
    {
        const UINT32 max = header.maxEntries.Get();
        const UINT32 head = header.headEntry.Get() < max ? header.headEntry.Get() : max;
        const UINT32 tail = header.tailEntry.Get() < max ? header.tailEntry.Get() : max;
        if (tail < head) {
            listCase = NoWraparound;
            runs[count++] = {tail, head};
        } else if (head < tail) {
            listCase = Wraparound;
            runs[count++] = {tail, max};
            runs[count++] = {0, head};
        }
    }
    const Run* begin() const { return runs; }
    const Run* end() const { return runs + count; }

    Case listCase = NoEntries;
    Run runs[2] = {};
    UINT32 count = 0;
};
