// The PCI bus: the functions the board puts on it, each with its type 0
// configuration space (identity, command and status, BARs, interrupt
// line), reached by bus, device and function number. The board adds its
// functions when the bus is scanned; a function's registers sit on the
// board's register bus at its memory BARs.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// Configuration space offsets of a type 0 header.
constexpr UINT32 PCI_CFG_VENDOR_ID = 0x00;
constexpr UINT32 PCI_CFG_DEVICE_ID = 0x02;
constexpr UINT32 PCI_CFG_COMMAND = 0x04;
constexpr UINT32 PCI_CFG_STATUS = 0x06;
constexpr UINT32 PCI_CFG_REVISION = 0x08;
constexpr UINT32 PCI_CFG_PROGRAMMING_IF = 0x09;
constexpr UINT32 PCI_CFG_HEADER_TYPE = 0x0E;
constexpr UINT32 PCI_CFG_BASE_ADDRESS_0 = 0x10;
constexpr UINT32 PCI_CFG_DEV_INT_LINE = 0x3C;
constexpr UINT32 PCI_CFG_DEV_INT_PIN = 0x3D;
constexpr UINT32 kPciConfigSize = 256;
// A PCI Express function's extended configuration space.
constexpr UINT32 kPciExpressConfigSize = 4096;

constexpr UINT16 PCI_CMD_IO_ENABLE = 0x0001;
constexpr UINT16 PCI_CMD_MEM_ENABLE = 0x0002;
constexpr UINT16 PCI_CMD_MASTER_ENABLE = 0x0004;
// The status bits an error sets and a write of one clears.
constexpr UINT16 kPciStatusErrorBits = 0xF900;

constexpr int kPciBarCount = 6;

enum class PciBarKind : UINT8 { None, Io, Memory };

// A BAR's size is a power of two (at least 4 bytes for I/O, 16 for memory)
// and its base a multiple of it.
struct PciBarDesc {
    PciBarKind kind;
    UINT32 base;
    UINT32 size;
};

struct PciLocation {
    UINT8 bus;
    UINT8 device;
    UINT8 function;
};

// A function-specific 32-bit configuration word: its value out of reset
// and the bits software may change (capability registers, vendor words).
struct PciConfigWord {
    UINT32 offset; // 4-byte aligned; 0 ends the list
    UINT32 value;
    UINT32 writable;
};
constexpr int kPciConfigWords = 4;

struct PciFunctionDesc {
    PciLocation location;
    UINT16 vendorId;
    UINT16 deviceId;
    UINT8 revisionId;
    UINT32 classCode; // base class, subclass, programming interface
    PciBarDesc bars[kPciBarCount];
    int intVector; // the interrupt vector its INTA line raises
    bool express;  // extended configuration space (kPciExpressConfigSize)
    PciConfigWord words[kPciConfigWords];
};

// Adds a function to the bus; ERROR for a location already taken, a BAR
// that is not a power of two in size or not aligned to it, or a word
// outside the function's configuration space or inside its header.
[[nodiscard]] STATUS pciFunctionAdd(const PciFunctionDesc& desc);

// The locations of the functions on the bus in bus, device and function
// order; returns how many there are (at most `max` are stored).
int pciFunctionList(PciLocation* list, int max);

// Configuration accesses of 1, 2 or 4 bytes, naturally aligned, within the
// function's space. A read of an absent function or a bad access yields all
// ones and ERROR. Writes reach only the writable bits: the command
// register, the status error bits (a one clears), the BARs' address bits,
// the interrupt line and the writable bits of the function's own words.
STATUS pciConfigRead(PciLocation at, UINT32 offset, UINT32 width, UINT32* value);
STATUS pciConfigWrite(PciLocation at, UINT32 offset, UINT32 width, UINT32 value);

// The function's description; ERROR when there is none at `at`.
STATUS pciFunctionDescGet(PciLocation at, PciFunctionDesc* desc);

namespace detail {
// Empties the bus (tests start from an empty board).
void pciBusReset();
// Sets status error bits, as a function's model does when it sees an error.
STATUS pciStatusErrorSet(PciLocation at, UINT16 bits);
} // namespace detail

} // namespace vx
