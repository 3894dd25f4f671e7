// The board's PCI functions: the AHCI controllers behind its PCI Express
// ports, one per port, in the order of the disk interface's adapters, and
// the USB device controller on a port of its own. Each AHCI function
// has the controller's five I/O BARs and its AHCI registers behind memory
// BAR 5, in the port's memory window; its INTA line is the port's SoC
// interrupt. The bus scan puts them on the PCI bus and attaches an AHCI
// host bus adapter model at each BAR 5, its two ports wired to the bays
// the board type's backplane gives them. The USB controller's registers
// are behind memory BAR 0; its revision is a board.conf setting.
#pragma once

#include <vector>

#include "platform/vx/pciLib.h"

namespace vx {

constexpr UINT16 kMarvellVendorId = 0x1B4B;
constexpr UINT16 kMarvell9120DeviceId = 0x9120;
constexpr UINT16 kMarvell9122DeviceId = 0x9122;
constexpr UINT16 kMarvell9170DeviceId = 0x9170;
constexpr UINT32 kAhciClassCode = 0x010601; // mass storage, SATA, AHCI 1.0
constexpr int kAhciBarIndex = 5;
constexpr UINT32 kAhciBarSize = 0x800;
// PCI Express port n's memory window starts at base + n x stride; the SoC
// has kPciePorts of them.
constexpr UINT32 kPcieMemoryBase = 0xE0000000;
constexpr UINT32 kPcieMemoryStride = 0x00100000;
constexpr unsigned kPciePorts = 4;
constexpr UINT32 kPcieIoStride = 0x40;
constexpr int kPcieIntVectorBase = 58;

// The AHCI controllers of a board type, in adapter order (none for a type
// the disk interface has no tables for).
std::vector<PciFunctionDesc> boardPciFunctions(int boardType);

// The USB device controller: after the AHCI ports of every board type.
constexpr unsigned kUsbPciePort = 5;
constexpr int kUsbBarIndex = 0;
// Its function, with the revision this board's board.conf gives.
PciFunctionDesc boardUsbFunction();

class Usb3382;
// The model behind it, once a bus scan made it.
Usb3382* boardUsb3382();

class AhciHba;
// The model behind function `index` of this board, once a bus scan made it.
AhciHba* boardAhciHba(int index);

namespace detail {
// The bus scan: this board's functions onto the PCI bus.
void boardPciBusScan();
} // namespace detail

} // namespace vx
