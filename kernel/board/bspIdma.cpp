/*
 * Wraps the platform's IDMA calls for callers that run a channel themselves. A channel is first
 * set up with its control word and interrupt routines, then started with a transfer, and
 * afterwards polled or stopped by channel number. No state is kept here; it all lives in the
 * engine.
 */
#include "kernel/board/bspIdma.h"

#include "platform/board/idmaEngine.h"
#include "platform/board/regBus.h"
#include "platform/board/socIntConnect.h"

namespace {

constexpr UINT32 kOneChannelControl = 0x80000AC3;
constexpr UINT32 kMaskedChannelControl = 0x80000CC3;
constexpr int kCompletionCause = 0;
constexpr int kErrorCauses[] = {1, 2, 3, 7};

bool connect(UINT32 channel, int cause, VOIDFUNCPTR routine)
{
    int ch = static_cast<int>(channel);
    // The channel is also the routine's argument, so one routine can serve several channels. The
    // interrupt is enabled only once its routine is connected.
    return vx::vxIdmaIntConnect(ch, cause, routine, ch) == OK && vx::vxIdmaIntEnable(ch, cause) == OK;
}

bool setUp(UINT32 channel, UINT32 control, VOIDFUNCPTR completion, VOIDFUNCPTR error)
{
    if (vx::mvIdmaCtrlLowSet(channel, control) != MV_OK || !connect(channel, kCompletionCause, completion)) {
        return false;
    }
    for (int cause : kErrorCauses) {
        if (!connect(channel, cause, error)) {
            return false;
        }
    }
    return true;
}

} // namespace

// A mask of 0x5 sets up channels 0 and 2; bits beyond the last channel are ignored, and an empty
// mask returns 1. Channels finished before a failure stay set up.
int bspIdmaInitChannel(UINT32 channelOrMask, VOIDFUNCPTR completion, VOIDFUNCPTR error, int byMask)
{
    if (byMask == 0) {
        return setUp(channelOrMask, kOneChannelControl, completion, error) ? 1 : 0;
    }
    for (UINT32 channel = 0; channel < vx::kIdmaChannelCount; ++channel) {
        if ((channelOrMask & (1u << channel)) != 0 && !setUp(channel, kMaskedChannelControl, completion, error)) {
            return 0;
        }
    }
    return 1;
}

int bspSetupSingleBufferIdmaXfer(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes)
{
    return vx::mvIdmaTransfer(channel, source, destination, bytes, 0) == MV_OK ? 0 : -1;
}

int bspSetupSGLIdmaXfer(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes, UINT32 firstDescriptor)
{
    return vx::mvIdmaTransfer(channel, source, destination, bytes, firstDescriptor) == MV_OK ? 0 : -1;
}

MV_STATE bspCheckIdmaXfer(UINT32 channel) { return vx::mvDmaStateGet(channel); }

// Both registers are returned whole, not shifted to the channel, so the caller picks out its bits.
MV_STATE bspCheckIdmaInt(UINT32 channel, UINT32* mask, UINT32* cause)
{
    *cause = vx::read32(vx::kIdmaIntCauseReg);
    *mask = vx::read32(vx::kIdmaIntMaskReg);
    return vx::mvDmaStateGet(channel);
}

void bspClearIdmaEnable(UINT32 channel)
{
    // Checked first because the register address is computed from the channel.
    if (channel >= vx::kIdmaChannelCount) {
        return;
    }
    UINT32 control = vx::idmaControlLowReg(channel);
    vx::write32(control, vx::read32(control) & ~vx::kIdmaChanEnable);
}

void bspStopIdmaXfer(UINT32 channel) { vx::mvDmaCommandSet(channel, MV_STOP); }
