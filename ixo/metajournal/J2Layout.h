// The J2 partition in NVRAM: the soft header with one disk header per
// drive slot, and two journalettes per slot, each a control area of
// atomic-set records followed by their payload. Persistent: a restart
// finds the journal where the last run left it, at whatever address the
// partition is then mapped, so the headers keep offsets from the partition
// base and the addresses are derived anew at every start.
#pragma once

#include <cstddef>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/vxTypes.h"

constexpr unsigned MAX_NUMBER_OF_DRIVES = 6;
constexpr unsigned maxDisks = MAX_NUMBER_OF_DRIVES;
constexpr unsigned maxBufs = 2;
constexpr UINT32 j2HeaderSpaceNeeded = 636;
constexpr UINT32 j2JournalHeaders = 0x400;
constexpr UINT32 j2CtrlAreaSize = 0x4400;
// Records stop 10 bytes short of the control area: the magic and set ID
// read after the last record of a full journalette lie there.
constexpr UINT32 j2CtrlSize = 0x43F6;
constexpr UINT32 j2PayloadSize = 0x851080;
constexpr UINT32 j2JournaletteSize = j2CtrlAreaSize + j2PayloadSize;
constexpr UINT32 j2PerDiskSize = maxBufs * j2JournaletteSize;
constexpr UINT32 J2PARTITIONSZ = 0x63FFE00;
constexpr UINT32 j2TotalCtrlSize = maxDisks * j2CtrlAreaSize;
static_assert(j2JournaletteSize == 0x855480 && j2PerDiskSize == 0x10AA900 && j2TotalCtrlSize == 0x19800);
static_assert(j2JournalHeaders + maxDisks * j2PerDiskSize == 0x63FFA00 && J2PARTITIONSZ - 0x63FFA00 == 1024);

constexpr UINT32 J2signature = 0x4A323130;
constexpr UINT32 J2upgradeSignature = 0x4A323042;
constexpr UINT32 J2wipedSignature = 0x55555555;
// Signatures of any version of this format share their top 24 bits.
constexpr UINT32 J2versionMask = 0xFFFFFF00;
constexpr UINT32 J2versionBits = 0x4A323000;
// The 16-bit magic that begins every atomic-set record.
constexpr UINT16 J2recordMagic = 0x4A32;

struct J2diskHeader {
    UINT32 magic;
    DiskIdentifier diskId;
    UINT16 diskNum;
    UINT16 valid;
    QV_ATOMIC32 clean[maxBufs];
    QV_ATOMIC32 active;
    struct Location {
        UINT32 journalette;
        UINT32 payload;
    } location[maxBufs]; // offsets from the partition base
};
static_assert(sizeof(J2diskHeader) == 104);
static_assert(offsetof(J2diskHeader, diskId) == 4 && offsetof(J2diskHeader, diskNum) == 72 &&
              offsetof(J2diskHeader, valid) == 74 && offsetof(J2diskHeader, clean) == 76 &&
              offsetof(J2diskHeader, active) == 84 && offsetof(J2diskHeader, location) == 88);

struct J2softHeader {
    UINT32 magic;
    UINT32 numDisks;
    QV_ATOMIC32 bufferInUse;
    J2diskHeader diskHeaders[MAX_NUMBER_OF_DRIVES];
};
static_assert(sizeof(J2softHeader) == j2HeaderSpaceNeeded);
static_assert(offsetof(J2softHeader, bufferInUse) == 8 && offsetof(J2softHeader, diskHeaders) == 12);
using j2soft = J2softHeader;

// Where disk d's journalette `buf` and its payload lie in a built partition.
constexpr UINT32 j2JournaletteOffset(unsigned disk, unsigned buf)
{
    return j2JournalHeaders + disk * j2PerDiskSize + buf * j2JournaletteSize;
}
constexpr UINT32 j2PayloadOffset(unsigned disk, unsigned buf)
{
    return j2JournaletteOffset(disk, buf) + j2CtrlAreaSize;
}
static_assert(j2JournaletteOffset(5, 1) == 0x5BAA580 && j2PayloadOffset(5, 1) == 0x5BAE980);

// Both journalettes of a disk hold nothing that still has to reach it.
bool isClean(const J2diskHeader& header);
bool isClean(const J2diskHeader& header, unsigned long buf);

// The journal manager's mirror of the partition: absolute addresses of the
// journalettes, the active one of each disk with its next free bytes and
// the room left. The journalettes and these arrays belong to the holder of
// the soft-journal lock.
class J2SoftJournal {
public:
    struct Area {
        UINT8* journalette;
        UINT8* payload;
    };
    struct Load {
        UINT8* ctrl;
        UINT8* payload;
    };
    struct Space {
        UINT32 ctrl;
        UINT32 payload;
    };

    // The partition at `base`, its addresses not derived yet.
    void attach(void* base);
    j2soft* soft() const { return mSoft; }
    J2diskHeader& header(unsigned disk) const { return mSoft->diskHeaders[disk]; }

    // Lays out all six disks with both journalettes empty and clean, buffer
    // 0 active; the soft magic is the last store. `beforeReset(d)` runs once
    // disk d's locations are written and before its journalettes are reset.
    template <typename BeforeReset>
    void buildFresh(BeforeReset beforeReset);
    void buildFresh()
    {
        buildFresh([](unsigned) {});
    }
    // Whether every header names the places a built partition has: anything
    // else would turn stored offsets into addresses outside the journal.
    bool locationsSound() const;
    // Addresses from the headers' offsets; every disk's location on buffer 0.
    void deriveAddresses();
    // Empties journalette `buf` of `disk` (its payload untouched).
    void resetSoftJournalette(int disk, unsigned long buf);

    Area location[maxDisks]{};
    Load load[maxDisks]{};
    Space space[maxDisks]{};
    Area buffers[maxBufs][maxDisks]{};
    QV_ATOMIC32 journaletteCleansed[maxBufs][maxDisks]{};

private:
    void layOutDisk(unsigned disk);
    void deriveDisk(unsigned disk);

    j2soft* mSoft = nullptr;
};

template <typename BeforeReset>
void J2SoftJournal::buildFresh(BeforeReset beforeReset)
{
    for (unsigned d = 0; d < maxDisks; ++d) {
        layOutDisk(d);
        beforeReset(d);
        resetSoftJournalette(int(d), 0);
        resetSoftJournalette(int(d), 1);
        header(d).valid = 0;
        __atomic_store_n(&header(d).magic, J2signature, __ATOMIC_RELEASE);
    }
    qvAtomicSet32(&mSoft->bufferInUse, 0);
    // Last: a partition whose soft magic is valid has complete headers.
    __atomic_store_n(&mSoft->magic, J2signature, __ATOMIC_RELEASE);
}
