// The SoC vendor's support library for the IDMA and XOR engines, as far as
// the kernel's engine services call it: channel set-up, starting transfers
// and descriptor chains, engine state, commands, the completion and error
// causes, and register dumps. Addresses are bus addresses (physical).
#pragma once

#include "platform/board/socHal.h"
#include "platform/vx/vxTypes.h"

constexpr MV_STATUS MV_BUSY = 3;

enum MV_STATE { MV_IDLE = 0, MV_ACTIVE = 1, MV_PAUSED = 2, MV_UNDEFINED_STATE = 3 };
enum MV_COMMAND { MV_START = 0, MV_STOP = 1, MV_PAUSE = 2, MV_RESTART = 3 };

// The operation of an XOR engine channel.
enum MV_XOR_TYPE { MV_XOR = 0, MV_CRC32 = 1, MV_DMA = 2 };

// An IDMA chain descriptor.
struct MV_DMA_DESC {
    UINT32 byteCnt;
    UINT32 phySrcAdd;
    UINT32 phyDestAdd;
    UINT32 phyNextDescPtr;
};
static_assert(sizeof(MV_DMA_DESC) == 16);

// An XOR engine descriptor (64 bytes).
struct _mvXorDesc {
    UINT32 status;
    UINT32 crc32Result;
    UINT32 descCommand;
    UINT32 phyNextDescPtr;
    UINT32 byteCnt;
    UINT32 phyDestAdd;
    UINT32 srcAdd0;
    UINT32 srcAdd1;
    UINT32 srcAdd2;
    UINT32 srcAdd3;
    UINT32 srcAdd4;
    UINT32 srcAdd5;
    UINT32 srcAdd6;
    UINT32 srcAdd7;
    UINT32 reserved[2];
};
using MV_XOR_DESC = _mvXorDesc;
static_assert(sizeof(MV_XOR_DESC) == 64);

// The first 32 bytes of an XOR descriptor: enough for a copy or a
// two-source XOR, which the engine reads without the rest.
struct MV_CRC_DMA_DESC {
    UINT32 status;
    UINT32 crc32Result;
    UINT32 descCommand;
    UINT32 phyNextDescPtr;
    UINT32 byteCnt;
    UINT32 phyDestAdd;
    UINT32 srcAdd0;
    UINT32 srcAdd1;
};
static_assert(sizeof(MV_CRC_DMA_DESC) == 32);

namespace vx {

// --- IDMA ---

MV_STATUS mvIdmaCtrlLowSet(UINT32 chan, UINT32 ctrlWord);
// Starts a transfer of `size` bytes from the registers, then, in chain
// mode, the chain at `phyNextDesc`; with size 0 and a chain the transfer
// starts at the chain's first descriptor. MV_BUSY while the channel is busy.
MV_STATUS mvIdmaTransfer(UINT32 chan, UINT32 phySrc, UINT32 phyDst, UINT32 size, UINT32 phyNextDesc);
MV_STATE mvIdmaStateGet(UINT32 chan);
MV_STATE mvDmaStateGet(UINT32 chan);
MV_STATUS mvDmaCommandSet(UINT32 chan, MV_COMMAND command);
UINT32 mvIdmaByteCountGet(UINT32 chan);
// The channel's latched interrupt causes.
BOOL mvIdmaCausePending(UINT32 chan, int cause);
void mvIdmaCauseClear(UINT32 chan, int cause);
void mvIdmaCausesClear(UINT32 chan);
UINT32 mvIdmaErrorAddressGet();
// Prints the channel's registers.
void mvIdmaRegs(UINT32 chan);

// --- XOR ---

// Starts the descriptor chain at `phyFirstDesc` as the given operation.
MV_STATUS mvXorTransfer(UINT32 chan, MV_XOR_TYPE type, UINT32 phyFirstDesc);
// Fills `blockSize` bytes at `startPtr` with the 64-bit pattern whose high
// word is `firstValue` and low word `secondValue`.
MV_STATUS mvXorMemInit(UINT32 chan, UINT32 startPtr, UINT32 blockSize, UINT32 firstValue, UINT32 secondValue);
MV_STATE mvXorStateGet(UINT32 chan);
MV_STATUS mvXorCommandSet(UINT32 chan, MV_COMMAND command);
// Address override entry `target` (0-9) through window `winNum` (0-3).
MV_STATUS mvXorOverrideSet(UINT32 chan, UINT32 target, UINT32 winNum, BOOL enable);
// Burst limit codes: 2 = 32 bytes, 3 = 64 bytes, 4 = 128 bytes.
MV_STATUS xorSetSrcBurstLimit(UINT32 chan, UINT32 limit);
MV_STATUS xorSetDstBurstLimit(UINT32 chan, UINT32 limit);
// The raw activation word (state in bits 4-5: 0 idle, 0x10 active, 0x20 paused).
UINT32 mvXorActivationGet(UINT32 chan);
UINT32 mvXorByteCountGet(UINT32 chan);
BOOL mvXorCausePending(UINT32 chan, int cause);
void mvXorCauseClear(UINT32 chan, int cause);
void mvXorCausesClear(UINT32 chan);

} // namespace vx
