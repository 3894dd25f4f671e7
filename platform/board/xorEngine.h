// The SoC's two XOR engines, two channels each (channels 0-3: engine =
// channel / 2). A channel works through a chain of descriptors in memory,
// found by bus address, in the operation its configuration names: XOR of up
// to eight sources into a destination, or a copy of the first source; or,
// without descriptors, it fills a block with a 64-bit pattern (memory
// initialisation). Each descriptor it finishes is handed back with its
// success bit; at the end of the chain it latches its end-of-chain cause and
// raises the channel's completion line. A descriptor the engine does not own,
// or an address that is not memory, ends the chain with an error cause;
// sources may also lie in the SoC's SPI flash and PCIe memory windows.
//
// The sources and the destination of one descriptor may be the same buffer:
// the engine reads every source of a stretch before it writes it.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kXorChannelCount = 4;
constexpr unsigned kXorEngineCount = 2;
constexpr unsigned kXorSourcesMax = 8;

constexpr UINT32 kXorEngineWindowSize = 0x100;
constexpr UINT32 xorEngineBase(unsigned engine) { return engine == 0 ? 0xD0060900 : 0xD00F0900; }
constexpr unsigned xorEngineOf(unsigned channel) { return channel / 2; }
constexpr unsigned xorLocalChannel(unsigned channel) { return channel % 2; }

constexpr UINT32 xorChannelReg(unsigned channel, UINT32 offset)
{
    return xorEngineBase(xorEngineOf(channel)) + offset + 4 * xorLocalChannel(channel);
}
// Operation and burst limits.
constexpr UINT32 xorConfigReg(unsigned channel) { return xorChannelReg(channel, 0x00); }
// Commands written, state read.
constexpr UINT32 xorActivationReg(unsigned channel) { return xorChannelReg(channel, 0x10); }
constexpr UINT32 xorNextDescriptorReg(unsigned channel) { return xorChannelReg(channel, 0x30); }
constexpr UINT32 xorCurrentDescriptorReg(unsigned channel) { return xorChannelReg(channel, 0x38); }
// The byte count of the descriptor being worked on; bit 30 as for IDMA:
// the last descriptor ended with bytes left (cleared by writing the
// configuration of an idle channel).
constexpr UINT32 xorByteCountReg(unsigned channel) { return xorChannelReg(channel, 0x40); }
constexpr UINT32 xorMemInitDestinationReg(unsigned channel) { return xorChannelReg(channel, 0x48); }
constexpr UINT32 xorMemInitSizeReg(unsigned channel) { return xorChannelReg(channel, 0x50); }
// The fill pattern: the low word lands at every 8-byte boundary, the high
// word after it.
constexpr UINT32 xorInitValueLowReg(unsigned channel)
{
    return xorChannelReg(channel, 0x58) + 4 * xorLocalChannel(channel);
}
constexpr UINT32 xorInitValueHighReg(unsigned channel) { return xorInitValueLowReg(channel) + 4; }
// Address override entries 0-9, three bits each: window (bits 0-1), enable (bit 2).
constexpr UINT32 xorOverrideReg(unsigned channel) { return xorChannelReg(channel, 0x68); }

// Causes of both channels of an engine, sixteen bits a channel; write 0 to
// a bit to clear it. A cause whose mask bit is clear latches silently.
constexpr UINT32 xorIntCauseReg(unsigned engine) { return xorEngineBase(engine) + 0x20; }
constexpr UINT32 xorIntMaskReg(unsigned engine) { return xorEngineBase(engine) + 0x24; }
// The cause and the bus address of the engine's last error.
constexpr UINT32 xorErrorCauseReg(unsigned engine) { return xorEngineBase(engine) + 0x28; }
constexpr UINT32 xorErrorAddressReg(unsigned engine) { return xorEngineBase(engine) + 0x2C; }

// Configuration fields.
constexpr UINT32 kXorOperationMask = 0x7;
constexpr UINT32 kXorOperationXor = 0;
constexpr UINT32 kXorOperationCrc32 = 1; // not modelled: descriptors end unsuccessful
constexpr UINT32 kXorOperationDma = 2;
constexpr UINT32 kXorOperationEcc = 3; // not modelled
constexpr UINT32 kXorOperationMemInit = 4;
constexpr unsigned kXorSrcBurstShift = 4;
constexpr unsigned kXorDstBurstShift = 8;
constexpr UINT32 kXorBurstMask = 0x7;

// Activation commands, and the state field.
constexpr UINT32 kXorStart = 0x1;
constexpr UINT32 kXorStop = 0x2;
constexpr UINT32 kXorPause = 0x4;
constexpr UINT32 kXorRestart = 0x8;
constexpr unsigned kXorStateShift = 4;
constexpr UINT32 kXorStateMask = 0x30;
constexpr UINT32 kXorStateIdle = 0x00;
constexpr UINT32 kXorStateActive = 0x10;
constexpr UINT32 kXorStatePaused = 0x20;

// Causes of a channel.
constexpr int kXorCauseEndOfDescriptor = 0;
constexpr int kXorCauseEndOfChain = 1;
constexpr int kXorCauseStopped = 2;
constexpr int kXorCausePaused = 3;
constexpr int kXorCauseAddressDecode = 4;
constexpr int kXorCauseAccessProtect = 5;
constexpr int kXorCauseWriteProtect = 6;
constexpr int kXorCauseOwnership = 7;
constexpr int kXorCauseParity = 8;
constexpr int kXorCauseCrossbar = 9;
constexpr UINT32 xorCauseBit(unsigned channel, int cause) { return 1u << (16 * xorLocalChannel(channel) + cause); }

// The SoC interrupt line on which a channel announces the end of a chain.
constexpr int xorCompletionLine(unsigned channel)
{
    constexpr int kLines[kXorChannelCount] = {51, 52, 94, 95};
    return kLines[channel];
}

// A descriptor: 64 bytes, of which the engine reads the first 32 and the
// further source words its command enables.
struct XorDescriptorLayout {
    UINT32 status; // kXorDescOwned when handed over; kXorDescSuccess back
    UINT32 crc32Result;
    UINT32 command;   // bit j enables source j (XOR)
    UINT32 next;      // 0 ends the chain
    UINT32 byteCount; // at most kXorMaxTransfer
    UINT32 destination;
    UINT32 sources[kXorSourcesMax];
    UINT32 reserved[2];
};
static_assert(sizeof(XorDescriptorLayout) == 64);
constexpr UINT32 kXorDescriptorHeadBytes = 32;
constexpr UINT32 kXorDescOwned = 0x80000000;
constexpr UINT32 kXorDescSuccess = 0x40000000;
constexpr UINT32 kXorMaxTransfer = 0x1000000;
constexpr UINT32 kXorBytesLeft = 1u << 30;

// Fault and timing knobs of the model, per channel (as for IDMA).
void xorEngineHold(unsigned channel, bool held);
void xorEngineFailNext(unsigned channel, int cause);
void xorEngineShortNext(unsigned channel, UINT32 bytesLeft);
void xorEngineReset();

namespace detail {
void xorEnginesAttach();
} // namespace detail

} // namespace vx
