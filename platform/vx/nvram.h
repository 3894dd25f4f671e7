// The journal memory: the battery-backed part of the RAM map. Its two
// windows (platform/vx/physMem.h: kJournalLowBase for the persistent-memory
// arena and "/AMIT", kJournalHighBase for "/nvramDRAMSim", "/SHJ1" and
// "/nvramPSRAM") lie on the state folder's nvram.img, mapped shared at
// their fixed physical places, so that their contents outlive the Linux
// process however it ends.
//
// The battery is part of the model: the firmware switches it on and off,
// the board says whether one is fitted (board.conf). A boot after a power
// cut (platformConfig().powerCycled) finds the memory empty, with the
// battery switched off, unless a battery is fitted and was switched on when
// the power went; a warm restart always keeps it. A new nvram.img starts
// empty with the battery off.
//
// nvram.img: a 4 KiB header, then the low window, then the high window.
#pragma once

#include "platform/vx/physMem.h"

namespace vx {

struct NvramImageHeader {
    UINT32 magic;       // kNvramMagic
    UINT32 version;     // kNvramVersion
    UINT32 batteryOn;   // 1: switched on
    UINT32 windowCount; // 2
    struct Window {
        UINT32 physBase;
        UINT32 size;
        UINT32 fileOffset;
        UINT32 reserved;
    } windows[2];
};
static_assert(sizeof(NvramImageHeader) == 48);
static_assert(offsetof(NvramImageHeader, batteryOn) == 8);
static_assert(offsetof(NvramImageHeader, windows) == 16);

constexpr UINT32 kNvramMagic = 0x4D52564E; // "NVRM"
constexpr UINT32 kNvramVersion = 1;
constexpr UINT32 kNvramHeaderSize = 0x1000;
constexpr UINT64 kNvramImageSize = UINT64(kNvramHeaderSize) + kJournalLowSize + kJournalHighSize;

// The battery switch: whether a fitted battery keeps the journal memory
// through a power cut from now on. ERROR (host errno) when the journal
// memory cannot be reached.
STATUS nvramBatterySet(bool on);
bool nvramBatteryGet();

// Whether the journal memory came to this boot with its contents: false for
// a new nvram.img and after a power cut without the battery.
bool nvramPreserved();

namespace detail {

// Maps the current state folder's nvram.img over the journal windows, once
// per state folder; false (host errno set) when it cannot be opened.
bool nvramAttach();

// Whether [phys, phys + size) lies inside one journal window / touches any.
bool nvramContains(PHYS_ADDR phys, UINT64 size);
bool nvramOverlaps(PHYS_ADDR phys, UINT64 size);

// Whether the range is journal memory that is mapped now.
bool nvramMapped(PHYS_ADDR phys, UINT64 size);

// Counts attachments: a new value means a new boot of the journal memory.
unsigned nvramGeneration();

// The board's answer whether a battery is fitted, asked at a boot after a
// power cut. Until the board gives one, a battery counts as fitted.
void nvramBatteryFittedQuerySet(bool (*fitted)());

} // namespace detail
} // namespace vx
