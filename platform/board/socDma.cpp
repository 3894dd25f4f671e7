/*
 * Drives the IDMA and XOR engines through their registers. A call that starts a transfer refuses
 * bad parameters, then a channel that is not idle, loads the operands and writes the start bit
 * last, because that bit sets the engine going. Nothing here waits for the end: the caller follows
 * a transfer through the state, byte count and cause calls. Channels share cause registers, in
 * which a 0 clears a bit and a 1 leaves it alone, so the clearing calls write ones outside their
 * own bits.
 */
#include "platform/board/socDma.h"

#include "platform/board/idmaEngine.h"
#include "platform/board/regBus.h"
#include "platform/board/xorEngine.h"

namespace vx {
namespace {

bool idmaChannelValid(UINT32 chan) { return chan < kIdmaChannelCount; }
bool xorChannelValid(UINT32 chan) { return chan < kXorChannelCount; }

// `set` wins over `clear`: a bit given in both ends up set, which mvIdmaTransfer relies on for the
// fetch bit.
void modify(UINT32 address, UINT32 clear, UINT32 set) { write32(address, (read32(address) & ~clear) | set); }

} // namespace

// --- IDMA ---

MV_STATUS mvIdmaCtrlLowSet(UINT32 chan, UINT32 ctrlWord)
{
    if (!idmaChannelValid(chan)) {
        return MV_BAD_PARAM;
    }
    // The word replaces the whole register, with the enable, fetch and abort bits masked out so
    // that setting a configuration never issues a command.
    write32(idmaControlLowReg(chan), ctrlWord & ~(kIdmaChanEnable | kIdmaFetchNextDesc | kIdmaAbort));
    return MV_OK;
}

MV_STATUS mvIdmaTransfer(UINT32 chan, UINT32 phySrc, UINT32 phyDst, UINT32 size, UINT32 phyNextDesc)
{
    if (!idmaChannelValid(chan) || size > kIdmaMaxTransfer) {
        return MV_BAD_PARAM;
    }
    // A paused channel is refused too, since only MV_IDLE passes.
    if (mvIdmaStateGet(chan) != MV_IDLE) {
        return MV_BUSY;
    }
    // With no bytes of its own but a descriptor address, the transfer is described by the chain
    // alone, so the engine is told to fetch the first descriptor before it moves data.
    bool fetchFirst = size == 0 && phyNextDesc != 0;
    write32(idmaByteCountReg(chan), size);
    write32(idmaSourceReg(chan), phySrc);
    write32(idmaDestinationReg(chan), phyDst);
    write32(idmaNextDescriptorReg(chan), phyNextDesc);
    // The fetch bit is cleared first so that one left from an earlier chain does not carry over
    // into a direct transfer.
    modify(idmaControlLowReg(chan), kIdmaFetchNextDesc, kIdmaChanEnable | (fetchFirst ? kIdmaFetchNextDesc : 0));
    return MV_OK;
}

MV_STATE mvIdmaStateGet(UINT32 chan)
{
    if (!idmaChannelValid(chan)) {
        return MV_UNDEFINED_STATE;
    }
    UINT32 control = read32(idmaControlLowReg(chan));
    // The active bit decides first: without it the channel is idle whatever the enable bit says.
    // Active with enable cleared, as MV_PAUSE leaves it, reads as paused.
    if ((control & kIdmaChanActive) == 0) {
        return MV_IDLE;
    }
    return (control & kIdmaChanEnable) != 0 ? MV_ACTIVE : MV_PAUSED;
}

MV_STATE mvDmaStateGet(UINT32 chan) { return mvIdmaStateGet(chan); }

MV_STATUS mvDmaCommandSet(UINT32 chan, MV_COMMAND command)
{
    if (!idmaChannelValid(chan)) {
        return MV_BAD_PARAM;
    }
    UINT32 reg = idmaControlLowReg(chan);
    switch (command) {
    case MV_START:
    case MV_RESTART:
        // Start and restart are the same here: setting the enable bit again undoes what MV_PAUSE
        // cleared, and the address and count registers are not touched.
        modify(reg, 0, kIdmaChanEnable);
        return MV_OK;
    case MV_PAUSE:
        modify(reg, kIdmaChanEnable, 0);
        return MV_OK;
    case MV_STOP:
        modify(reg, 0, kIdmaAbort);
        return MV_OK;
    }
    return MV_BAD_PARAM;
}

// The 0 for a bad channel looks the same as a count of 0, so a caller that must tell them apart
// checks the channel itself.
UINT32 mvIdmaByteCountGet(UINT32 chan) { return idmaChannelValid(chan) ? read32(idmaByteCountReg(chan)) : 0; }

BOOL mvIdmaCausePending(UINT32 chan, int cause)
{
    return idmaChannelValid(chan) && (read32(kIdmaIntCauseReg) & idmaCauseBit(chan, cause)) != 0 ? TRUE : FALSE;
}

void mvIdmaCauseClear(UINT32 chan, int cause)
{
    if (idmaChannelValid(chan)) {
        write32(kIdmaIntCauseReg, ~idmaCauseBit(chan, cause));
    }
}

void mvIdmaCausesClear(UINT32 chan)
{
    if (idmaChannelValid(chan)) {
        // Each channel owns eight bits of the register: channel 1 writes 0xFFFF00FF, clearing bits
        // 8 to 15 only.
        write32(kIdmaIntCauseReg, ~(0xFFu << (8 * chan)));
    }
}

UINT32 mvIdmaErrorAddressGet() { return read32(kIdmaErrorAddressReg); }

void mvIdmaRegs(UINT32 chan)
{
    if (!idmaChannelValid(chan)) {
        return;
    }
    mvOsVxwPrintf("IDMA channel %u registers:\n", chan);
    mvOsVxwPrintf("  byte count      0x%08X\n", read32(idmaByteCountReg(chan)));
    mvOsVxwPrintf("  source          0x%08X\n", read32(idmaSourceReg(chan)));
    mvOsVxwPrintf("  destination     0x%08X\n", read32(idmaDestinationReg(chan)));
    mvOsVxwPrintf("  next descriptor 0x%08X\n", read32(idmaNextDescriptorReg(chan)));
    mvOsVxwPrintf("  control low     0x%08X\n", read32(idmaControlLowReg(chan)));
    mvOsVxwPrintf("  control high    0x%08X\n", read32(idmaControlHighReg(chan)));
    // Cause and mask are printed whole, so they show the bits of the other channels too.
    mvOsVxwPrintf("  cause 0x%08X mask 0x%08X\n", read32(kIdmaIntCauseReg), read32(kIdmaIntMaskReg));
}

// --- XOR ---

MV_STATUS mvXorTransfer(UINT32 chan, MV_XOR_TYPE type, UINT32 phyFirstDesc)
{
    // The enum value goes into the operation field unconverted, so the build must fail if the two
    // numberings ever part.
    static_assert(MV_XOR == kXorOperationXor && MV_CRC32 == kXorOperationCrc32 && MV_DMA == kXorOperationDma);
    if (!xorChannelValid(chan) || (type != MV_XOR && type != MV_CRC32 && type != MV_DMA) || phyFirstDesc == 0) {
        return MV_BAD_PARAM;
    }
    if (mvXorStateGet(chan) != MV_IDLE) {
        return MV_BUSY;
    }
    modify(xorConfigReg(chan), kXorOperationMask, static_cast<UINT32>(type));
    write32(xorNextDescriptorReg(chan), phyFirstDesc);
    write32(xorActivationReg(chan), kXorStart);
    return MV_OK;
}

// Fills memory without a descriptor: destination, size and the two value words go straight into
// registers, the first value into the high one. A size of 0 is refused, as is one above
// kXorMaxTransfer.
MV_STATUS mvXorMemInit(UINT32 chan, UINT32 startPtr, UINT32 blockSize, UINT32 firstValue, UINT32 secondValue)
{
    if (!xorChannelValid(chan) || blockSize == 0 || blockSize > kXorMaxTransfer) {
        return MV_BAD_PARAM;
    }
    if (mvXorStateGet(chan) != MV_IDLE) {
        return MV_BUSY;
    }
    modify(xorConfigReg(chan), kXorOperationMask, kXorOperationMemInit);
    write32(xorMemInitDestinationReg(chan), startPtr);
    write32(xorMemInitSizeReg(chan), blockSize);
    write32(xorInitValueHighReg(chan), firstValue);
    write32(xorInitValueLowReg(chan), secondValue);
    write32(xorActivationReg(chan), kXorStart);
    return MV_OK;
}

MV_STATE mvXorStateGet(UINT32 chan)
{
    // This check has to come first, because mvXorActivationGet returns 0 for a bad channel and
    // that would be decoded as a state.
    if (!xorChannelValid(chan)) {
        return MV_UNDEFINED_STATE;
    }
    switch (mvXorActivationGet(chan) & kXorStateMask) {
    case kXorStateIdle:
        return MV_IDLE;
    case kXorStateActive:
        return MV_ACTIVE;
    case kXorStatePaused:
        return MV_PAUSED;
    default:
        return MV_UNDEFINED_STATE;
    }
}

MV_STATUS mvXorCommandSet(UINT32 chan, MV_COMMAND command)
{
    if (!xorChannelValid(chan)) {
        return MV_BAD_PARAM;
    }
    // Indexed by the command's value, so the order must follow MV_COMMAND; the range check below
    // keeps the index inside the table.
    constexpr UINT32 kCommands[] = {kXorStart, kXorStop, kXorPause, kXorRestart};
    if (command < MV_START || command > MV_RESTART) {
        return MV_BAD_PARAM;
    }
    write32(xorActivationReg(chan), kCommands[command]);
    return MV_OK;
}

MV_STATUS mvXorOverrideSet(UINT32 chan, UINT32 target, UINT32 winNum, BOOL enable)
{
    constexpr UINT32 kTargets = 10;
    constexpr UINT32 kWindows = 4;
    if (!xorChannelValid(chan) || target >= kTargets || winNum >= kWindows) {
        return MV_BAD_PARAM;
    }
    // An entry is three bits, the window number in the low two and the enable bit above. Target 2
    // with window 1 enabled gives 5 << 6 = 0x140, after 0x1C0 is cleared; ten targets take 30 bits
    // of the register.
    UINT32 entry = winNum | (enable ? 0x4 : 0);
    modify(xorOverrideReg(chan), 0x7u << (3 * target), entry << (3 * target));
    return MV_OK;
}

namespace {
// The limit is stored as given in the source or destination field, which `shift` selects; values
// outside 2 to 4 are refused before the register is touched.
MV_STATUS setBurstLimit(UINT32 chan, unsigned shift, UINT32 limit)
{
    if (!xorChannelValid(chan) || limit < 2 || limit > 4) {
        return MV_BAD_PARAM;
    }
    modify(xorConfigReg(chan), kXorBurstMask << shift, limit << shift);
    return MV_OK;
}
} // namespace

MV_STATUS xorSetSrcBurstLimit(UINT32 chan, UINT32 limit) { return setBurstLimit(chan, kXorSrcBurstShift, limit); }
MV_STATUS xorSetDstBurstLimit(UINT32 chan, UINT32 limit) { return setBurstLimit(chan, kXorDstBurstShift, limit); }

UINT32 mvXorActivationGet(UINT32 chan) { return xorChannelValid(chan) ? read32(xorActivationReg(chan)) : 0; }

UINT32 mvXorByteCountGet(UINT32 chan) { return xorChannelValid(chan) ? read32(xorByteCountReg(chan)) : 0; }

BOOL mvXorCausePending(UINT32 chan, int cause)
{
    if (!xorChannelValid(chan)) {
        return FALSE;
    }
    // The cause register belongs to the engine, so the channel number is first turned into its
    // engine.
    return (read32(xorIntCauseReg(xorEngineOf(chan))) & xorCauseBit(chan, cause)) != 0 ? TRUE : FALSE;
}

void mvXorCauseClear(UINT32 chan, int cause)
{
    if (xorChannelValid(chan)) {
        write32(xorIntCauseReg(xorEngineOf(chan)), ~xorCauseBit(chan, cause));
    }
}

void mvXorCausesClear(UINT32 chan)
{
    if (xorChannelValid(chan)) {
        // Each channel has 16 bits of its engine's register: local channel 1 writes 0x0000FFFF,
        // which leaves the causes of local channel 0 pending.
        write32(xorIntCauseReg(xorEngineOf(chan)), ~(0xFFFFu << (16 * xorLocalChannel(chan))));
    }
}

} // namespace vx
