#include "kernel/services/ixoEngineChannels.h"

#include <cerrno>
#include <cstdio>

#include "kernel/base/osShims.h"
#include "platform/vx/intLib.h"

namespace ixoengine {

using namespace zelko::abi;

namespace {

IxoDMAStatus checkState(const Engine& engine, UINT32 channel)
{
    switch (engine.state(channel)) {
    case MV_IDLE:
        return IXO_DMA_OK;
    case MV_ACTIVE:
        return IXO_DMA_CHANNEL_ACTIVE;
    case MV_PAUSED:
        return IXO_DMA_CHANNEL_PAUSED;
    default:
        return IXO_DMA_FAILED;
    }
}

} // namespace

IxoDMAStatus checkStart(const Engine& engine, UINT32 channel, UINT32 bytes)
{
    if (!validChannel(channel)) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    if (bytes > kIxoMaxTransferSize) {
        return IXO_DMA_BLOCK_SIZE_OUT_OF_RANGE;
    }
    return checkState(engine, channel);
}

IxoDMAStatus checkChainStart(const Engine& engine, UINT32 channel)
{
    return validChannel(channel) ? checkState(engine, channel) : IXO_DMA_BAD_CHANNEL_NUMBER;
}

void prepareStart(const Engine& engine, UINT32 channel)
{
    // With the handlers kept out, so that one of them cannot be half-way
    // through answering the earlier transfer.
    int key = vx::intLock();
    engine.causesClear(channel);
    ChannelState& state = engine.channels[channel];
    while (vx::semTake(state.semaphore, NO_WAIT) == OK) {}
    state.status = IXO_DMA_OK;
    state.bytesNotTransferred = 0;
    state.done = 0;
    vx::intUnlock(key);
}

bool ensureSemaphore(ChannelState& channel)
{
    if (channel.semaphore == nullptr) {
        osSemPtrInit(&channel.semaphore);
    }
    return channel.semaphore != nullptr;
}

bool claim(const Engine& engine, UINT32 channel, int cause)
{
    if (!engine.causePending(channel, cause)) {
        return false;
    }
    engine.causeClear(channel, cause);
    return engine.channels[channel].done == 0;
}

void markIdle(ChannelState& channel, IxoDMAStatus status)
{
    channel.status = status;
    channel.done = 1;
}

IxoDMAStatus waitForEnd(const Engine& engine, UINT32 channel, const char* caller)
{
    ChannelState& state = engine.channels[channel];
    if (vx::semTake(state.semaphore, WAIT_FOREVER) != OK) {
        if (engine.semaphoreName != nullptr) {
            printf("%s: %s[%u] wait returned 0x%x (errno 0x%x)\n", caller, engine.semaphoreName, channel,
                   static_cast<unsigned>(ERROR), static_cast<unsigned>(errno));
        }
        return IXO_DMA_CHANNEL_SEM_WAIT_FAILED;
    }
    return static_cast<IxoDMAStatus>(state.status.load());
}

void recordCompletion(ChannelState& channel, UINT32 byteCount)
{
    bool bytesLeft = (byteCount & kBytesLeftFlag) != 0;
    channel.bytesNotTransferred = bytesLeft ? byteCount & kBytesLeftMask : 0;
    markIdle(channel, bytesLeft ? IXO_DMA_SOME_BYTES_NOT_TRANSFERRED : IXO_DMA_OK);
    vx::semGive(channel.semaphore);
}

void recordError(ChannelState& channel, IxoDMAStatus status)
{
    markIdle(channel, status);
    vx::semGive(channel.semaphore);
}

IxoDMAStatus checkComplete(const Engine& engine, UINT32 channel)
{
    if (!validChannel(channel)) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    const ChannelState& state = engine.channels[channel];
    return state.done == 0 ? IXO_DMA_CHANNEL_ACTIVE : static_cast<IxoDMAStatus>(state.status.load());
}

} // namespace ixoengine
