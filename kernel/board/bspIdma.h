// Low-level routines over the SoC's IDMA channels for board code that
// drives a channel itself: set-up with its interrupt routines, starting a
// block or chained transfer, the channel's state and interrupt registers,
// and stopping it.
#pragma once

#include "platform/board/socDma.h"
#include "platform/vx/vxTypes.h"

// With byMask 0, sets up `channelOrMask` as one channel; otherwise every
// channel 0-3 whose bit is set. Completion (cause 0) and error (causes 1,
// 2, 3, 7) routines are called with the channel. 1 when every step
// succeeded, 0 at the first failure.
int bspIdmaInitChannel(UINT32 channelOrMask, VOIDFUNCPTR completion, VOIDFUNCPTR error, int byMask);
// 0, or -1 when the transfer cannot be started.
int bspSetupSingleBufferIdmaXfer(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes);
int bspSetupSGLIdmaXfer(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes, UINT32 firstDescriptor);
MV_STATE bspCheckIdmaXfer(UINT32 channel);
// The engine's interrupt mask and cause registers, and the channel's state.
MV_STATE bspCheckIdmaInt(UINT32 channel, UINT32* mask, UINT32* cause);
void bspClearIdmaEnable(UINT32 channel);
void bspStopIdmaXfer(UINT32 channel);
