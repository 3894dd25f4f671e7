/*
 * The builders start from a zeroed page and write their fields at fixed byte offsets; the data and
 * threshold pages are then closed with a checksum. Those two walk the identity's attributes in the
 * same order with the same cap, so entry n stands for the same attribute in both.
 */
#include "platform/board/sataSmartData.h"

#include <cstring>

namespace vx {
namespace {

constexpr UINT16 kSmartRevision = 0x0010;

// Makes the 512 bytes sum to 0 modulo 256: if the first 511 add up to 0x90, the last becomes 0x70.
// It must run after the last change to the page.
void putChecksum(UINT8 (&page)[kSataSmartPageBytes])
{
    UINT8 sum = 0;
    for (UINT32 i = 0; i < kSataSmartPageBytes - 1; ++i) {
        sum = UINT8(sum + page[i]);
    }
    page[kSataSmartPageBytes - 1] = UINT8(-sum);
}

void putRevision(UINT8 (&page)[kSataSmartPageBytes])
{
    memset(page, 0, sizeof page);
    page[0] = UINT8(kSmartRevision);
    page[1] = UINT8(kSmartRevision >> 8);
}

UINT8* entry(UINT8 (&page)[kSataSmartPageBytes], int index)
{
    return page + kSataSmartEntriesOffset + index * kSataSmartEntryBytes;
}

} // namespace

void sataSmartDataBuild(const SataDiskIdentity& identity, UINT8 (&page)[kSataSmartPageBytes])
{
    putRevision(page);
    int index = 0;
    for (const SataSmartAttribute& a : identity.attributes) {
        if (index == kSataSmartEntries) {
            break;
        }
        UINT8* e = entry(page, index++);
        e[0] = a.id;
        e[1] = UINT8(a.flags);
        e[2] = UINT8(a.flags >> 8);
        e[3] = a.value;
        e[4] = a.worst;
        // The raw value goes out low byte first in six bytes, so bits above 47 are dropped; the
        // entry's twelfth byte stays 0.
        for (int i = 0; i < 6; ++i) {
            e[5 + i] = UINT8(a.raw >> (8 * i));
        }
    }
    page[362] = 0x82; // off-line data collection completed
    page[367] = 0x7B; // off-line capabilities
    page[368] = 0x03; // saves attributes, autosave
    page[370] = 0x01; // error logging
    putChecksum(page);
}

void sataSmartThresholdsBuild(const SataDiskIdentity& identity, UINT8 (&page)[kSataSmartPageBytes])
{
    putRevision(page);
    int index = 0;
    for (const SataSmartAttribute& a : identity.attributes) {
        if (index == kSataSmartEntries) {
            break;
        }
        UINT8* e = entry(page, index++);
        e[0] = a.id;
        e[1] = a.threshold;
    }
    putChecksum(page);
}

void sataSmartLogDirectoryBuild(UINT8 (&page)[kSataSmartPageBytes])
{
    memset(page, 0, sizeof page);
    page[0] = 1;
    page[2] = 1; // log 1: one page
}

bool sataSmartThresholdExceeded(const SataDiskIdentity& identity)
{
    for (const SataSmartAttribute& a : identity.attributes) {
        // A threshold of 0 never trips; otherwise reaching it is enough, so value 36 with
        // threshold 36 counts as exceeded.
        if (a.threshold != 0 && a.value <= a.threshold) {
            return true;
        }
    }
    return false;
}

} // namespace vx
