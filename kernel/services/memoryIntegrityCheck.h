// The start-up check of a known pattern in the journal memory's region
// "/AMIT", which the battery or the hibernation restore should have kept
// exactly like the journals: a damaged pattern means that the journals
// cannot be trusted. Each run appends its result to "/bd0/amitLog".
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

typedef struct _AMIT_Hdr {
    UINT32 magic;
    UINT32 val_start; // pattern word 0
    UINT32 val_step;  // difference of consecutive words
    UINT32 chksum;    // magic + val_start + val_step
} AMIT_Hdr;
static_assert(sizeof(AMIT_Hdr) == 16);

constexpr UINT32 kAmitMagic = 0x4AFACADE;
constexpr UINT32 kAmitNvsWord0 = 0xAB1EFEED;
constexpr UINT32 kAmitNvsSize = 16;
constexpr UINT32 kAmitHdr1Offset = 16;
constexpr UINT32 kAmitHdr2Offset = 32;
constexpr UINT32 kAmitPatternOffset = 48;
constexpr UINT32 kAmitPatternBytes = 0x7FFFD0;
constexpr UINT32 kAmitPatternWords = kAmitPatternBytes / 4;
static_assert(kAmitPatternOffset + kAmitPatternBytes == 0x800000);

// Result characters.
constexpr char kAmitAllPass = '.';
constexpr char kAmitDramInvalid = 'o';
constexpr char kAmitNoHdr = '_';
constexpr char kAmitEqualBadHdr = '=';
constexpr char kAmitInequalGoodHdr = '@';
constexpr char kAmitCorruptHdr = '*';
constexpr char kAmitCorruptPattern = 'X';

// The last run's result character; 'o' until a run sets it.
extern char amitResult;
// Test hook (0 in normal use): corruptions applied before the check.
// Bits 0-7: pattern words to corrupt; 8-12 / 13-17: bit of header 1 / 2's
// val_start to flip; 18-22 / 23-27: bit of header 1 / 2's magic to flip;
// 28 / 29: recompute header 1 / 2's checksum after the flips.
extern int AmitErrorInject;

// One test run.
void vxUtilAMIT();
// True unless the last result is '.' (all good) or 'o'.
int amitFailed();
void amitHdrShow(const char* label, const AMIT_Hdr* header);

// The base of each PCI memory window, printed.
void showPciAddr();

// The non-volatile scratch words.
int nvsInit(void* base, UINT32 size);
UINT32* nvsPtr(UINT32 index);
UINT32 nvsRead(UINT32 index);
UINT32 nvsWrite(UINT32 index, UINT32 value);
