// An AHCI host bus adapter on the register bus, over the simulated SATA
// disks in the drive bays. Each controller has a register window at the
// base its creator gives: the generic registers (capabilities, global
// control, interrupt status, ports implemented, version), the vendor
// registers (a logging register file reached directly and through
// index/data pairs), and 0x80 bytes per port from +0x100.
//
// A command slot set in a port's command-issue register goes to the bay's
// disk from the write that issued it (or, while the port's previous command
// runs, from the disk's answer to that one): its command header, register
// FIS and PRD table are read from memory (addresses are bus addresses,
// reached as physMem.h's dmaAddrToVirt reaches them; "DMA" is a copy), and the answer comes back as the D2H
// register FIS at FB + 0x40, the task-file register and the port's
// interrupt status. A command issued to an idle port of an idle disk runs
// on the issuing thread, and so does the interrupt it raises: at once, or,
// issued under an ISR spinlock, once that thread has left the issuing path
// (it enters a blocking wait, or reads the controller with interrupts on);
// any other runs and answers on the disk's thread. After a task-file error
// the port runs nothing more until its command engine is stopped and
// started again. A command the disk never answers stays issued until the
// engine is stopped.
//
// Bay changes (a drive pulled or inserted, bay power) change the port's
// link status and raise the PhyRdy change and port connect change causes.
#pragma once

#include <functional>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kAhciMaxPorts = 32;
constexpr UINT32 kAhciPortBlock = 0x100;
constexpr UINT32 kAhciPortStride = 0x80;

// Generic registers.
constexpr UINT32 kAhciCap = 0x00;
constexpr UINT32 kAhciGhc = 0x04;
constexpr UINT32 kAhciIs = 0x08;
constexpr UINT32 kAhciPi = 0x0C;
constexpr UINT32 kAhciVs = 0x10;
// Vendor registers: 0xA0-0xFF of the generic block and 0x70-0x7F of every
// port block. Index/data pairs: 0xA0/0xA4, 0xA8/0xAC, 0xB0/0xB4 and each
// port's +0x78/+0x7C.
constexpr UINT32 kAhciVendorFirst = 0xA0;
constexpr UINT32 kAhciPortVendorFirst = 0x70;

constexpr UINT32 kAhciGhcHr = 0x1;
constexpr UINT32 kAhciGhcIe = 0x2;
constexpr UINT32 kAhciGhcAe = 0x80000000;
constexpr UINT32 kAhciVersion = 0x00010000;

// Port registers (offsets in the port block).
constexpr UINT32 kAhciPxClb = 0x00;
constexpr UINT32 kAhciPxClbu = 0x04;
constexpr UINT32 kAhciPxFb = 0x08;
constexpr UINT32 kAhciPxFbu = 0x0C;
constexpr UINT32 kAhciPxIs = 0x10;
constexpr UINT32 kAhciPxIe = 0x14;
constexpr UINT32 kAhciPxCmd = 0x18;
constexpr UINT32 kAhciPxTfd = 0x20;
constexpr UINT32 kAhciPxSig = 0x24;
constexpr UINT32 kAhciPxSsts = 0x28;
constexpr UINT32 kAhciPxSctl = 0x2C;
constexpr UINT32 kAhciPxSerr = 0x30;
constexpr UINT32 kAhciPxSact = 0x34;
constexpr UINT32 kAhciPxCi = 0x38;

constexpr UINT32 ahciPortReg(unsigned port, UINT32 offset) { return kAhciPortBlock + port * kAhciPortStride + offset; }

// Port command bits.
constexpr UINT32 kAhciCmdSt = 0x1;
constexpr UINT32 kAhciCmdSud = 0x2;
constexpr UINT32 kAhciCmdPod = 0x4;
constexpr UINT32 kAhciCmdFre = 0x10;
constexpr UINT32 kAhciCmdFr = 0x4000;
constexpr UINT32 kAhciCmdCr = 0x8000;
// Port interrupt causes.
constexpr UINT32 kAhciPxIsDhrs = 0x1;
constexpr UINT32 kAhciPxIsSdbs = 0x8;
constexpr UINT32 kAhciPxIsPcs = 0x40;
constexpr UINT32 kAhciPxIsPrcs = 0x400000;
constexpr UINT32 kAhciPxIsHbfs = 0x20000000;
constexpr UINT32 kAhciPxIsTfes = 0x40000000;
// Error bits: PhyRdy changed, device exchanged (COMINIT seen).
constexpr UINT32 kAhciSerrDiagN = 0x10000;
constexpr UINT32 kAhciSerrDiagX = 0x4000000;
// Link status fields.
constexpr UINT32 kAhciSstsDetPresent = 0x3;
constexpr UINT32 kAhciSstsIpmActive = 0x100;
constexpr UINT32 kAhciSignatureAta = 0x00000101;

// Memory layouts the adapter reads and writes.
struct AhciCommandHeader {
    UINT32 flags;      // bits 4:0 FIS dwords, 6 write, 8 reset, 10 clear busy; 31:16 PRD entries
    UINT32 bytesMoved; // written back by the adapter
    UINT32 table;      // command table address, 128-byte aligned
    UINT32 tableHigh;
    UINT32 reserved[4];
};
static_assert(sizeof(AhciCommandHeader) == 32);
constexpr UINT32 kAhciHeaderReset = 0x100;
constexpr UINT32 kAhciCommandTablePrds = 0x80;

struct AhciPrd {
    UINT32 address;
    UINT32 addressHigh;
    UINT32 reserved;
    UINT32 countMinusOne; // bits 21:0; bit 31 interrupt on completion
};
static_assert(sizeof(AhciPrd) == 16);
constexpr UINT32 kAhciPrdCountMask = 0x3FFFFF;

constexpr UINT8 kAhciFisRegH2D = 0x27;
constexpr UINT8 kAhciFisRegD2H = 0x34;
constexpr UINT8 kAhciFisCommandBit = 0x80; // byte 1 of an H2D FIS: command, not device control
constexpr UINT8 kAhciControlSrst = 0x04;
constexpr UINT32 kAhciReceivedD2H = 0x40;
constexpr UINT32 kAhciFisBytes = 20;

struct AhciHbaConfig {
    const char* name;
    UINT32 base;
    unsigned portCount;      // capabilities: ports the adapter has
    UINT32 portsImplemented; // gaps allowed; bits at or above portCount ignored
    unsigned commandSlots;   // 1 to 32
    unsigned interfaceSpeed; // 1 to 3 (1.5, 3, 6 Gb/s)
    bool ncq;
    // The bay of each port (-1: none), portCount entries.
    const int* bayOfPort;
};

// One vendor register write: its offset, the pair's index at the time (for
// a data register; 0 otherwise) and the value.
struct AhciVendorWrite {
    UINT32 offset;
    UINT32 index;
    UINT32 value;
};

class AhciHba;

// Attaches a controller at config.base; nullptr when the configuration is
// invalid or the window overlaps another model.
AhciHba* ahciHbaCreate(const AhciHbaConfig& config);
// Detaches it and takes back from the disks what its ports had issued.
void ahciHbaDestroy(AhciHba* hba);
UINT32 ahciHbaWindowSize(unsigned portCount);
// The controller's interrupt line: called with the new level each time it
// changes, outside the model's lock (so the handler may read and write the
// registers), on the thread that changed it or, while another thread tells
// the line, on that one. A disk's answer tells it on the thread that ran
// the command.
void ahciHbaInterruptHook(AhciHba* hba, std::function<void(bool asserted)> hook);
std::vector<AhciVendorWrite> ahciHbaVendorLog(AhciHba* hba);

} // namespace vx
