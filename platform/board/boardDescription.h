// The description of the simulated board, kept in the state folder as
// board.conf (key = value lines, written with defaults on first use): the
// raw hardware inputs the kernel reads to identify the board (the hardware
// revision register, from which board type and stuffing follow), whether
// the journal memory has its backup battery, which disk sits in which bay,
// and the USB device controller's revision. The hardware revision register reads back the configured value.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kBoardMaxSlots = 16;
constexpr size_t kBoardPathMax = 256;
// Board type 9 (the 5-slot board), revision MP, spin 2, stuffing 3.
constexpr UINT16 kDefaultHwRevision = 0x00D3;
constexpr UINT32 kHwRevisionRegister = 0xF4000000;
// The boot loader's network password of a unit whose boot line is empty.
constexpr const char* kDefaultBootPassword = "plinth";
constexpr size_t kBootPasswordMax = 32; // with the terminator
constexpr UINT8 kDefaultUsbRevision = 0xAB;
// The open shared USB vendor id; the board's USB product service gives the
// product id.
constexpr UINT16 kDefaultUsbVendorId = 0x1209;

struct BoardDescription {
    UINT16 hwRevision;
    BOOL batteryPresent;
    // Per bay: a path relative to the state folder, or a block device
    // under /dev; empty for a bay with no disk configured.
    char slotImage[kBoardMaxSlots][kBoardPathMax];
    // A boot-line field: printable, without blanks.
    char bootPassword[kBootPasswordMax];
    UINT8 usbRevision;  // the USB device controller's PCI revision
    UINT16 usbVendorId; // the USB vendor id presented to a host
};

// Parses the text of a board.conf. Keys missing from the text keep their
// defaults (bays: empty). On success `message` holds the warnings (unknown
// or repeated keys), one line each; on failure the error. `message` may be
// null.
STATUS boardConfParse(const char* text, BoardDescription* description, char* message, size_t messageSize);
// Reads the state folder's board.conf, writing the default one first when
// there is none.
STATUS boardConfLoad(BoardDescription* description, char* message, size_t messageSize);

// The board of the current state folder, loaded on first use. A board.conf
// that does not parse is reported and the default board is used instead.
const BoardDescription& boardDescription();
BOOL boardBatteryPresent();
UINT16 boardHwRevision();
// The board type as the hardware revision register encodes it: this
// board's, or that of a register value.
int boardType();
int boardTypeOf(UINT16 hwRevision);
const char* boardBootPassword();
UINT8 boardUsbRevision();
UINT16 boardUsbVendorId();

// The host path of the disk in bay `slot`. ERROR for an empty bay (none
// configured, or no such file) and for a path that leads out of the state
// folder.
STATUS boardSlotImagePath(int slot, char* path, size_t size);

namespace detail {
void hwRevisionRegisterAttach();
} // namespace detail

} // namespace vx
