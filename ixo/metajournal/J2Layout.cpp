/*
 * Turns the offsets kept in the disk headers into addresses for the current mapping, and empties
 * journalettes. attach must come first, since the headers are reached through mSoft. layOutDisk
 * writes a disk's offsets and deriveAddresses reads stored ones; both go through deriveDisk, whose
 * addresses resetSoftJournalette then needs.
 */
#include "ixo/metajournal/J2Layout.h"

#include <cstring>

#include "ixo/foundation/Assert.h"

bool isClean(const J2diskHeader& header, unsigned long buf)
{
    // Only 1 counts as clean; any other value reads as dirty.
    return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&header.clean[buf])) == 1;
}

bool isClean(const J2diskHeader& header) { return isClean(header, 0) && isClean(header, 1); }

void J2SoftJournal::attach(void* base) { mSoft = static_cast<j2soft*>(base); }

void J2SoftJournal::layOutDisk(unsigned disk)
{
    J2diskHeader& dh = header(disk);
    for (unsigned b = 0; b < maxBufs; ++b) {
        dh.location[b] = {j2JournaletteOffset(disk, b), j2PayloadOffset(disk, b)};
    }
    qvAtomicSet32(&dh.active, 0);
    dh.diskNum = UINT16(disk);
    deriveDisk(disk);
}

bool J2SoftJournal::locationsSound() const
{
    for (unsigned d = 0; d < maxDisks; ++d) {
        for (unsigned b = 0; b < maxBufs; ++b) {
            const J2diskHeader::Location& at = header(d).location[b];
            // An exact match, not a range check: disk 1, buffer 0 must hold 0x400 + 0x10AA900 =
            // 0x10AAD00, with its payload 0x4400 further on at 0x10AF100.
            if (at.journalette != j2JournaletteOffset(d, b) || at.payload != j2PayloadOffset(d, b)) {
                return false;
            }
        }
    }
    return true;
}

void J2SoftJournal::deriveDisk(unsigned disk)
{
    auto* base = reinterpret_cast<UINT8*>(mSoft);
    for (unsigned b = 0; b < maxBufs; ++b) {
        const J2diskHeader::Location& at = header(disk).location[b];
        buffers[b][disk] = {base + at.journalette, base + at.payload};
    }
    // Buffer 0 whatever active says; load and space are left as they were.
    location[disk] = buffers[0][disk];
}

void J2SoftJournal::deriveAddresses()
{
    for (unsigned d = 0; d < maxDisks; ++d) {
        deriveDisk(d);
    }
}

void J2SoftJournal::resetSoftJournalette(int disk, unsigned long buf)
{
    QV_ASSERT(disk >= 0 && disk < int(maxDisks));
    QV_ASSERT_CMP(buf, <, maxBufs);
    J2diskHeader& dh = header(unsigned(disk));
    // load and space describe the active journalette alone, so a reset of the standby one must not
    // move them.
    if (qvAtomicGet32(&dh.active) == buf) {
        space[disk] = {j2CtrlSize, j2PayloadSize};
        load[disk] = {location[disk].journalette, location[disk].payload};
    }
    // The magic and the set ID with it: a start-up repair finding this
    // journalette's end must not read an ID from before the reset.
    constexpr size_t kEndMarker = j2CtrlAreaSize - j2CtrlSize;
    // Clears 0x4400 - 0x43F6 = 10 bytes at the start; older records further on stay in memory.
    memset(buffers[buf][disk].journalette, 0, kEndMarker);
    qvAtomicSet32(&dh.clean[buf], 1);
    qvAtomicSet32(&journaletteCleansed[buf][disk], 0);
}
