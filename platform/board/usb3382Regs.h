// The PLX USB 3382 device controller's register window, the one map the
// kernel's driver and the board's model of the chip share. Every register
// is 32 bits, little-endian, at an offset from the window's base (BAR 0);
// a few bytes and halfwords inside it take narrower stores (the endpoint
// select byte at 0x810, the byte-count field of endpoint 0's EP_CFG at
// 0x302). Per-endpoint and per-channel blocks are reached through the
// helpers below.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// PCI identity of the chips the driver serves.
constexpr UINT16 kPlxVendorId = 0x10B5;
constexpr UINT16 kNetChipVendorId = 0x17CC;
constexpr UINT16 kPlx3382DeviceId = 0x3382;
constexpr UINT16 kPlx3380DeviceId = 0x3380;
constexpr UINT16 kPlx2380DeviceId = 0x2380;
constexpr UINT16 kNet2280DeviceId = 0x2280;
constexpr UINT16 kNet2282DeviceId = 0x2282;
constexpr UINT8 kPlxRevisionAA = 0xAA;
constexpr UINT8 kPlxRevisionAB = 0xAB;
constexpr UINT32 kPlxClassCode = 0x0C03FE; // serial bus, USB, USB device
constexpr UINT32 kPlxWindowSize = 0x2000;  // BAR 0

// Configuration space words the driver writes besides the command word.
constexpr UINT32 kPlxCfgDevCtl = 0x70;             // PCI Express device control (low half)
constexpr UINT32 kPlxCfgMaxReadReqMask = 0x7000;   // bits 12-14
constexpr UINT32 kPlxCfgMaxReadReq4096 = 0x5000;   // 4096-byte read requests
constexpr UINT32 kPlxCfgAaTuning = 0xB80;          // extended space, revision 0xAA only
constexpr UINT32 kPlxCfgAaTuningBits = 0x00F00000; // bits 20-23
constexpr UINT32 kPlxConfigSpaceSize = 0x1000;     // PCI Express extended space

// Device registers.
constexpr UINT32 kPlxDevInit = 0x00;
constexpr UINT32 kPlxPciIrqEnb0 = 0x10;
constexpr UINT32 kPlxPciIrqEnb1 = 0x14;
constexpr UINT32 kPlxIrqStat0 = 0x28;
constexpr UINT32 kPlxIrqStat1 = 0x2C;
constexpr UINT32 kPlxIdxAddr = 0x30;
constexpr UINT32 kPlxIdxData = 0x34;
constexpr UINT32 kPlxStdRsp = 0x80;
constexpr UINT32 kPlxUsbCtl = 0x8C;
constexpr UINT32 kPlxUsbStat = 0x90;
constexpr UINT32 kPlxXcvrDiag = 0x94;
constexpr UINT32 kPlxSetup0123 = 0x98;
constexpr UINT32 kPlxSetup4567 = 0x9C;
constexpr UINT32 kPlxOurAddr = 0xA4;
constexpr UINT32 kPlxSelU1U2 = 0xB8; // SET_SEL: U1SEL bits 0-7, U2SEL from bit 8
constexpr UINT32 kPlxPelU1U2 = 0xBC; // SET_SEL: U1PEL bits 0-7, U2PEL from bit 8
constexpr UINT32 kPlxUsbCtl2 = 0xC8;
constexpr UINT32 kPlxIsochDelay = 0xD0; // SET_ISOCH_DELAY's value

// Dedicated endpoints, zeroed with 0x250 when the data endpoints are off.
constexpr UINT32 kPlxCfgOutDepCfg = 0x200;
constexpr UINT32 kPlxCfgInDepCfg = 0x210;
constexpr UINT32 kPlxPciOutDepCfg = 0x220;
constexpr UINT32 kPlxPciInDepCfg = 0x230;
constexpr UINT32 kPlxStatInDepCfg = 0x240;
constexpr UINT32 kPlxDedicatedLast = 0x250;

// Chip tuning written at initialisation.
constexpr UINT32 kPlxTuning718 = 0x718;
constexpr UINT32 kPlxTuning780 = 0x780;
constexpr UINT32 kPlxTuning718AaValue = 0x19800000;
constexpr UINT32 kPlxTuning718Bit23 = 0x00800000;
constexpr UINT32 kPlxTuning780Mask = 0xF;
constexpr UINT32 kPlxTuning780Value = 0x3;
constexpr UINT32 kPlxFactoryTest = 0x1B80;
constexpr UINT32 kPlxPhyThreshold = 0x1BE0;
constexpr UINT32 kPlxPhyBits16And17 = 0x00030000;
constexpr UINT32 kPlxPhyThresholdBit23 = 0x00800000;

// Link state of the physical layer: bits 16-23 hold 0x11 to 0x16 while a
// SuperSpeed link is in U0 or one of its low-power states.
constexpr UINT32 kPlxLinkState = 0x820;
constexpr UINT32 kPlxLinkStateShift = 16;
constexpr UINT32 kPlxLinkStateMask = 0x00FF0000;
constexpr UINT32 kPlxLinkStateSsFirst = 0x11;
constexpr UINT32 kPlxLinkStateSsLast = 0x16;
constexpr UINT32 kPlxLinkStateSsU0 = 0x11;
// The SuperSpeed link's state at 0x700, bits 0-4: U0 to U3 (3 the
// suspended link), disabled when no SuperSpeed link is up, polling while
// the device is on the bus without one.
constexpr UINT32 kPlxUsb3LinkState = 0x700;
constexpr UINT32 kPlxUsb3LinkStateMask = 0x1F;
constexpr UINT32 kPlxUsb3LinkU0 = 0;
constexpr UINT32 kPlxUsb3LinkU3 = 3;
constexpr UINT32 kPlxUsb3LinkDisabled = 4;
constexpr UINT32 kPlxUsb3LinkPolling = 5;

// Endpoint state command: the byte at 0x810 selects an endpoint index (2n
// the OUT side of endpoint n, 2n + 1 its IN side, 0 to 21); bit 16 commits
// a changed state word at 0x830, bit 17 resets the sequence number. Both
// command bits read 0: the chip acts on the write.
constexpr UINT32 kPlxEpStateCmd = 0x810;
constexpr UINT32 kPlxEpStateSelectMask = 0xFF;
constexpr UINT32 kPlxEpStateCommit = 0x00010000;
constexpr UINT32 kPlxEpStateSeqReset = 0x00020000;
constexpr UINT32 kPlxEpStateWord = 0x830;
constexpr UINT32 kPlxEpStateEnabled = 0x40; // bit 6 of the state word: the endpoint side takes part
constexpr unsigned kPlxEpStateIndexes = 22;
constexpr UINT32 plxEpStateIndex(unsigned ep, bool in) { return 2 * ep + (in ? 1 : 0); }

// DEVINIT
constexpr UINT32 kPlxDevInitUsbSoftReset = 0x02;
constexpr UINT32 kPlxDevInitFifoSoftReset = 0x10;
constexpr UINT32 kPlxDevInitDisconnectResets = 0x12;
constexpr UINT32 kPlxDevInitDisabled = 0x10;

// PCIIRQENB0 / IRQSTAT0: bit n endpoint n (0 to 6), bit 7 a SETUP packet.
constexpr UINT32 kPlxIrq0Ep0 = 0x01;
constexpr UINT32 kPlxIrq0Setup = 0x80;
constexpr UINT32 kPlxIrqMask0Initial = 0x81;
constexpr UINT32 plxIrq0Ep(unsigned ep) { return 1u << ep; }
// PCIIRQENB1 / IRQSTAT1.
constexpr UINT32 kPlxIrq1Resume = 0x02;
constexpr UINT32 kPlxIrq1Suspend = 0x04;
constexpr UINT32 kPlxIrq1SuspendRequest = 0x08; // acknowledged only by the suspend handler
constexpr UINT32 kPlxIrq1BusReset = 0x10;
constexpr UINT32 kPlxIrq1ResetSuspendResume = 0x16;
constexpr UINT32 kPlxIrq1Vbus = 0x80;
constexpr UINT32 kPlxIrqMask1Initial = 0x1E96;
constexpr UINT32 kPlxIrq1MasterEnable = 0x80000000; // PCIIRQENB1 only
constexpr UINT32 plxIrq1Dma(unsigned channel) { return 1u << (8 + channel); }

// USBCTL
constexpr UINT32 kPlxUsbCtlRemoteWakeup = 0x002;
constexpr UINT32 kPlxUsbCtlUsbDetect = 0x008;   // soft connection to the bus
constexpr UINT32 kPlxUsbCtlReconnect = 0x200;   // drop and re-make the link; reads 0
constexpr UINT32 kPlxUsbCtlVbusPresent = 0x400; // read only
constexpr UINT32 kPlxUsbCtlSuspendEnable = 0x800;

// USBSTAT
constexpr UINT32 kPlxUsbStatSignalResume = 0x020;
constexpr UINT32 kPlxUsbStatFullSpeed = 0x040;
constexpr UINT32 kPlxUsbStatHighSpeed = 0x080;
constexpr UINT32 kPlxUsbStatSuperSpeed = 0x100;
constexpr UINT32 kPlxUsbStatBelowSuper = 0x0C0;
constexpr UINT32 kPlxUsbStatSpeedMask = 0x1C0;
constexpr UINT32 kPlxUsbStatLinkEvent = 0x200; // set by a link change, write one to clear

// XCVRDIAG: the USB 2.0 test mode selector.
constexpr UINT32 kPlxXcvrTestModeShift = 24;

// USBCTL2
constexpr UINT32 kPlxUsbCtl2U1Enable = 0x20;
constexpr UINT32 kPlxUsbCtl2U2Enable = 0x40;
constexpr UINT32 kPlxUsbCtl2LtmEnable = 0x80;

// DMA channel c (1 to 4), block at 0x160 + 0x20c; channel c serves
// endpoint c.
constexpr unsigned kPlxDmaChannels = 4;
constexpr UINT32 kPlxDmaBlock = 0x160;
constexpr UINT32 kPlxDmaStride = 0x20;
constexpr UINT32 kPlxDmaCtl = 0x00;
constexpr UINT32 kPlxDmaStat = 0x04;
constexpr UINT32 kPlxDmaCount = 0x10;
constexpr UINT32 kPlxDmaAddr = 0x14;
constexpr UINT32 kPlxDmaDesc = 0x18;
constexpr UINT32 plxDmaReg(unsigned channel, UINT32 reg) { return kPlxDmaBlock + kPlxDmaStride * channel + reg; }

// DMACTL
constexpr UINT32 kPlxDmaCtlEnable = 0x00000002;
constexpr UINT32 kPlxDmaCtlStopEnableMask = 0x00000006; // bits 1 and 2, cleared by a stop
// OUT steps: bit 6 ends the step at a short packet (the count left
// non-zero); bit 7 goes with it and changes nothing in the model.
constexpr UINT32 kPlxDmaCtlShortEnds = 0x00000040;
constexpr UINT32 kPlxDmaCtlOutStep = 0x00000080;
constexpr UINT32 kPlxDmaCtlOutBits = 0x000000C2;
constexpr UINT32 kPlxDmaCtlScatterGather = 0x00010000;
constexpr UINT32 kPlxDmaCtlSgDoneIrq = 0x02000000;
constexpr UINT32 kPlxDmaCtlSgBits = 0x02010000;

// DMASTAT
constexpr UINT32 kPlxDmaStatStart = 0x00000001; // reads 0 once the channel has taken it
constexpr UINT32 kPlxDmaStatAbort = 0x00000002; // reads 1 until the abort has ended
constexpr UINT32 kPlxDmaStatDone = 0x01000000;  // write one to clear

// DMACOUNT
constexpr UINT32 kPlxDmaCountMask = 0x00FFFFFF;
constexpr UINT32 kPlxDmaCountDoneIrq = 0x20000000;
constexpr UINT32 kPlxDmaCountIn = 0x40000000;
constexpr UINT32 kPlxDmaCountMax = 0x00FFFFFF;

// The scatter-gather descriptor the channel reads from memory (16 bytes,
// little-endian words). Addresses are taken as the processor uses them.
constexpr UINT32 kPlxDescLengthMask = 0x00FFFFFF;
constexpr UINT32 kPlxDescValid = 0x80000000;
constexpr UINT32 kPlxDescIn = 0x40000000;
constexpr UINT32 kPlxDescLast = 0x30000000;      // bits 29 and 28, last descriptor only
constexpr UINT32 kPlxDescShortLast = 0x08000000; // last, total not a multiple of the packet size
constexpr UINT32 kPlxDescBytes = 16;
struct PlxDmaDesc {
    UINT32 dmaConfig;
    UINT32 startAddr;
    UINT32 nextDesc;
    UINT32 specificData;
};
static_assert(sizeof(PlxDmaDesc) == kPlxDescBytes);

// Physical endpoint n (0 to 6), block at 0x300 + 0x20n.
constexpr unsigned kPlxMaxEndpoints = 7;
constexpr unsigned kPlx3382MaxEp = 4;
constexpr UINT32 kPlxEpBlock = 0x300;
constexpr UINT32 kPlxEpStride = 0x20;
constexpr UINT32 kPlxEpCfg = 0x00;
constexpr UINT32 kPlxEpRsp = 0x04;
constexpr UINT32 kPlxEpIrqEnb = 0x08;
constexpr UINT32 kPlxEpStat = 0x0C;
constexpr UINT32 kPlxEpAvail = 0x10;
constexpr UINT32 kPlxEpData = 0x14;
constexpr UINT32 plxEpReg(unsigned ep, UINT32 reg) { return kPlxEpBlock + kPlxEpStride * ep + reg; }
// The halfword store of endpoint 0's byte-count field in test mode.
constexpr UINT32 kPlxEp0ByteCountHalf = 0x302;
// Written at assignment: 0x02460000 for IN, 0x206 for OUT.
constexpr UINT32 kPlxEpAux = 0x500;
constexpr UINT32 plxEpAuxReg(unsigned ep) { return kPlxEpAux + kPlxEpStride * ep; }
constexpr UINT32 kPlxEpAuxIn = 0x02460000;
constexpr UINT32 kPlxEpAuxOut = 0x00000206;

// EP_CFG
constexpr UINT32 kPlxEpCfgNumberMask = 0x0F;
constexpr UINT32 kPlxEpCfgDirIn = 0x80;
constexpr UINT32 kPlxEpCfgAddrMask = 0x8F;
constexpr UINT32 kPlxEpCfgTypeShift = 8;
constexpr UINT32 kPlxEpCfgTypeMask = 0x300;
constexpr UINT32 kPlxEpCfgByteCountShift = 16; // valid bytes of the next FIFO word, 0 to 4
constexpr UINT32 kPlxEpCfgByteCountMask = 0x70000;
constexpr UINT32 kPlxEpCfgByteCountWord = 0x40000; // bit 18: a whole word
constexpr UINT32 kPlxEpCfgEnable = 0x400;          // the endpoint takes part in transfers
constexpr UINT32 kPlxEpCfgAssigned = 0x03000400;

// EP_RSP: reads bit 0 halted and bit 7 OUT data waiting; writes bits 8-15
// set the matching bits 0-7, bits 0-7 clear them.
constexpr UINT32 kPlxEpRspHalted = 0x01;
constexpr UINT32 kPlxEpRspClearHalt = 0x01;
constexpr UINT32 kPlxEpRspClearToggle = 0x02;
constexpr UINT32 kPlxEpRspClearHaltAndToggle = 0x03;
constexpr UINT32 kPlxEpRspStatusStage = 0x08; // endpoint 0: release the control status stage
constexpr UINT32 kPlxEpRspTestModeRelease = 0x48;
constexpr UINT32 kPlxEpRspOutWaiting = 0x80;
constexpr UINT32 kPlxEpRspSetHalt = 0x100;
constexpr UINT32 kPlxEpRspSetShift = 8;

// EP_IRQENB
constexpr UINT32 kPlxEpIrqEnbIn = 0x04;
constexpr UINT32 kPlxEpIrqEnbOut = 0x08;
constexpr UINT32 kPlxEpIrqEnbEp0 = 0x0C;
// A DMA step runs: the packet interrupts of the endpoint are off, its
// DMA channel reports the end (and bit 6 of EP_STAT interrupts).
constexpr UINT32 kPlxEpIrqEnbDma = 0x40;

// EP_STAT, write one to clear (bit 9 a command: flush the FIFO).
constexpr UINT32 kPlxEpStatOutToken = 0x02;
constexpr UINT32 kPlxEpStatTransmitted = 0x04;
constexpr UINT32 kPlxEpStatReceived = 0x08;
constexpr UINT32 kPlxEpStatShortPacket = 0x20;
constexpr UINT32 kPlxEpStatShortEndedDma = 0x40; // a short OUT packet ended a DMA step
constexpr UINT32 kPlxEpStatOutIsrAck = 0x4A;
constexpr UINT32 kPlxEpStatFifoFlush = 0x200;
// Bits 10, 11 and 24-27 follow the FIFO (the OUT side's for endpoint 0
// and OUT endpoints, the IN side's for IN endpoints); writes leave them.
constexpr UINT32 kPlxEpStatFifoEmpty = 0x400;
constexpr UINT32 kPlxEpStatFifoFull = 0x800;
constexpr UINT32 kPlxEpStatFifoCountShift = 24; // packets in the FIFO
constexpr UINT32 kPlxEpStatFifoCountOrFull = 0x0F000800;
// Endpoint 0: a data packet received (bit 16) or transmitted (bit 18)
// while a SETUP interrupt was pending, so that one interrupt serves both.
constexpr UINT32 kPlxEpStatReceivedInSetup = 0x10000;
constexpr UINT32 kPlxEpStatTransmittedInSetup = 0x40000;
// A bus reset or a detach discarded OUT data in flight (bit 17).
constexpr UINT32 kPlxEpStatOutDiscarded = 0x20000;
constexpr UINT32 kPlxEpStatFifoCountMask = 0x0F000000;
constexpr UINT32 kPlxEpStatFifoLive = 0x0F000C00;

// Indexed registers (IDXADDR, then IDXDATA).
constexpr UINT32 kPlxIdxDiag = 0;
constexpr UINT32 kPlxIdxPktLen = 1;
constexpr UINT32 kPlxIdxFrame = 2;
constexpr UINT32 kPlxIdxFrameMask = 0x7FF;
constexpr UINT32 kPlxIdxChipRev = 3;
constexpr UINT32 kPlxIdxHsMaxPower = 6;
constexpr UINT32 kPlxIdxFsMaxPower = 7;
constexpr UINT32 kPlxIdxHsIntPoll = 8;
constexpr UINT32 kPlxIdxFsIntPoll = 9;
constexpr UINT32 kPlxIdxHsNak = 10;
constexpr UINT32 kPlxIdxScratch = 11;
// SCRATCH's top four bits: the LGO_Ux workaround's state (1 asks for it;
// the chip leaves them 0).
constexpr UINT32 kPlxScratchStateShift = 28;
constexpr UINT32 kPlxScratchStateMask = 0xF0000000;
constexpr UINT32 kPlxScratchWanted = 1;
constexpr UINT32 kPlxScratchNotSuper = 2;
constexpr UINT32 kPlxScratchIncluded = 3;
constexpr UINT32 plxIdxEpHsMaxPkt(unsigned ep) { return 0x10 + 16 * ep; }
constexpr UINT32 plxIdxEpFsMaxPkt(unsigned ep) { return 0x11 + 16 * ep; }
constexpr UINT32 plxIdxEpSsMaxPkt(unsigned ep) { return 0x12 + 16 * ep; }
constexpr UINT32 kPlxIdxSsMaxPktFlag = 0x1000;
constexpr UINT32 kPlxIdxMaxPktMask = 0x7FF;
constexpr UINT32 kPlxIdxCount = 0x12 + 16 * (kPlxMaxEndpoints - 1) + 1;

// Transfer types in EP_CFG bits 8-9 (the USB bmAttributes values).
constexpr UINT32 kPlxEpTypeControl = 0;
constexpr UINT32 kPlxEpTypeIso = 1;
constexpr UINT32 kPlxEpTypeBulk = 2;
constexpr UINT32 kPlxEpTypeInterrupt = 3;

} // namespace vx
