// The SoC's IDMA engine: four channels that copy memory to memory. A
// channel is programmed with a byte count, a source and a destination (or
// the bus address of a descriptor chain) and started through its control
// register; it moves the data by bus addresses (physical addresses of the
// RAM map, or memory handed over unconverted), then latches its completion
// causes and raises its completion line. A source or destination that is not
// memory ends the transfer with an address-miss error.
//
// Held source or destination addresses (the hold bits) repeat one burst:
// a held source of burst B supplies bytes 0..B-1 over and over (a fill), a
// held destination takes every burst at the same B bytes.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kIdmaChannelCount = 4;

constexpr UINT32 kIdmaBase = 0xD0060800;
constexpr UINT32 kIdmaWindowSize = 0x100;

// Per channel: the transfer registers (chain mode loads them from each
// descriptor), the control words and the descriptor being worked on.
constexpr UINT32 idmaByteCountReg(unsigned channel) { return kIdmaBase + 0x10 * channel; }
constexpr UINT32 idmaSourceReg(unsigned channel) { return kIdmaBase + 0x10 * channel + 0x4; }
constexpr UINT32 idmaDestinationReg(unsigned channel) { return kIdmaBase + 0x10 * channel + 0x8; }
constexpr UINT32 idmaNextDescriptorReg(unsigned channel) { return kIdmaBase + 0x10 * channel + 0xC; }
constexpr UINT32 idmaControlLowReg(unsigned channel) { return kIdmaBase + 0x40 + 4 * channel; }
constexpr UINT32 idmaControlHighReg(unsigned channel) { return kIdmaBase + 0x50 + 4 * channel; }
constexpr UINT32 idmaCurrentDescriptorReg(unsigned channel) { return kIdmaBase + 0x70 + 4 * channel; }

// Causes of all four channels, eight bits a channel; write 0 to a bit to
// clear it. A cause whose mask bit is clear latches without interrupting.
constexpr UINT32 kIdmaIntCauseReg = kIdmaBase + 0xC0;
constexpr UINT32 kIdmaIntMaskReg = kIdmaBase + 0xC4;
// The bus address and the cause of the last error.
constexpr UINT32 kIdmaErrorAddressReg = kIdmaBase + 0xC8;
constexpr UINT32 kIdmaErrorSelectReg = kIdmaBase + 0xCC;

// Byte count register: the count (up to 16 MiB), and the flag the engine
// sets when a transfer ended with bytes left (the count then holds them);
// writing the register or the control word of an idle channel clears it.
constexpr UINT32 kIdmaByteCountMask = 0x01FFFFFF;
constexpr UINT32 kIdmaBytesLeft = 1u << 30;
constexpr UINT32 kIdmaMaxTransfer = 0x1000000;

// Control word (low).
constexpr UINT32 kIdmaDstBurstMask = 0x7;
constexpr UINT32 kIdmaSrcHold = 0x8;
constexpr UINT32 kIdmaDstHold = 0x20;
constexpr unsigned kIdmaSrcBurstShift = 6;
constexpr UINT32 kIdmaSrcBurstMask = 0x7 << kIdmaSrcBurstShift;
// Set: one block transfer from the registers; clear: follow the chain.
constexpr UINT32 kIdmaNonChainMode = 0x200;
// Setting it starts an idle channel or resumes a paused one; clearing it
// pauses an active one.
constexpr UINT32 kIdmaChanEnable = 0x1000;
// With the start: fetch the first descriptor at the next-descriptor register.
constexpr UINT32 kIdmaFetchNextDesc = 0x2000;
// Read only: a transfer is in progress (active or paused).
constexpr UINT32 kIdmaChanActive = 0x4000;
// Write 1: stop the transfer where it is.
constexpr UINT32 kIdmaAbort = 0x100000;

// Burst codes of both burst fields.
constexpr UINT32 kIdmaBurst8 = 0;
constexpr UINT32 kIdmaBurst16 = 1;
constexpr UINT32 kIdmaBurst32 = 3;
constexpr UINT32 kIdmaBurst64 = 7;
constexpr UINT32 kIdmaBurst128 = 4;
// Bytes of a burst code; the reserved codes act as 8.
constexpr UINT32 idmaBurstBytes(UINT32 code)
{
    return code == kIdmaBurst16    ? 16
           : code == kIdmaBurst32  ? 32
           : code == kIdmaBurst64  ? 64
           : code == kIdmaBurst128 ? 128
                                   : 8;
}

// Causes of a channel.
constexpr int kIdmaCauseCompletion = 0;
constexpr int kIdmaCauseAddressMiss = 1;
constexpr int kIdmaCauseAccessProtect = 2;
constexpr int kIdmaCauseWriteProtect = 3;
constexpr int kIdmaCauseOwnership = 4;
constexpr int kIdmaCauseEndOfTransfer = 5;
constexpr int kIdmaCauseDataParity = 7;
constexpr UINT32 idmaCauseBit(unsigned channel, int cause) { return 1u << (8 * channel + cause); }

// The SoC interrupt line on which a channel announces completion.
constexpr int idmaCompletionLine(unsigned channel) { return 33 + static_cast<int>(channel); }

// A descriptor of a chain, 16-byte aligned in memory; a next pointer of 0
// ends the chain.
struct IdmaDescriptorLayout {
    UINT32 byteCount;
    UINT32 source;
    UINT32 destination;
    UINT32 next;
};
static_assert(sizeof(IdmaDescriptorLayout) == 16);

// Fault and timing knobs of the model, per channel.
// While held, a started transfer stays active and moves nothing.
void idmaEngineHold(unsigned channel, bool held);
// The next transfer ends at once with this error cause.
void idmaEngineFailNext(unsigned channel, int cause);
// The next transfer stops `bytesLeft` bytes before its end.
void idmaEngineShortNext(unsigned channel, UINT32 bytesLeft);
// Power-up: every channel stopped, registers and knobs at reset values.
void idmaEngineReset();

namespace detail {
void idmaEngineAttach();
} // namespace detail

} // namespace vx
