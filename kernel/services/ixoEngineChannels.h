// What the IDMA and XOR halves of the engine service share: the state of a
// channel as the starting task and the interrupt handlers leave it, and the
// steps every transfer takes on either engine (the checks before a start,
// the ready check and the wait of the blocking forms, the end a completion
// handler records).
#pragma once

#include <atomic>

#include "kernel/services/ixoEngineServices.h"
#include "platform/vx/semLib.h"

namespace ixoengine {

using zelko::abi::IxoDMAStatus;

struct ChannelState {
    SEM_ID semaphore = nullptr;
    std::atomic<int> done{1}; // 1 = idle
    std::atomic<UINT32> status{zelko::abi::IXO_DMA_OK};
    std::atomic<UINT32> bytesNotTransferred{0};
};

// One engine as the shared steps see it.
struct Engine {
    const char* semaphoreName; // for the wait failure message; null: no message
    ChannelState* channels;
    MV_STATE (*state)(UINT32 channel);
    UINT32 (*byteCount)(UINT32 channel);
    BOOL (*causePending)(UINT32 channel, int cause);
    void (*causeClear)(UINT32 channel, int cause);
    void (*causesClear)(UINT32 channel);
};

constexpr UINT32 kChannels = 4;
constexpr UINT32 kBytesLeftFlag = 1u << 30;
constexpr UINT32 kBytesLeftMask = 0xFFFFFF;

inline bool validChannel(UINT32 channel) { return channel < kChannels; }

// The checks before a start of `bytes`: channel, length, engine state
// (busy, paused, or any other state that is not idle). IXO_DMA_OK to go on.
IxoDMAStatus checkStart(const Engine& engine, UINT32 channel, UINT32 bytes);
// The same for a descriptor chain, whose length is not checked.
IxoDMAStatus checkChainStart(const Engine& engine, UINT32 channel);
// Before a start: forgets what an earlier transfer left behind (its latched
// causes, so that its interrupt arriving late is not taken for this one's,
// and any completion nobody waited for), then marks the channel busy.
void prepareStart(const Engine& engine, UINT32 channel);
void markIdle(ChannelState& channel, IxoDMAStatus status);
// The channel's completion semaphore, created empty on first use; false
// when it cannot be created.
bool ensureSemaphore(ChannelState& channel);
// In a handler: takes the cause the interrupt was raised for. False for an
// interrupt that does not end a transfer the service started (one already
// answered, or an operation started past the service, such as a fill).
bool claim(const Engine& engine, UINT32 channel, int cause);

// A blocking form: refused while the channel still shows bytes left from
// its last transfer; otherwise starts it and waits for its end.
template <typename Start>
IxoDMAStatus startAndWait(const Engine& engine, UINT32 channel, const char* caller, Start start);
IxoDMAStatus waitForEnd(const Engine& engine, UINT32 channel, const char* caller);

// The end of a transfer as a completion handler sees it in the channel's
// byte count register; gives the channel's semaphore.
void recordCompletion(ChannelState& channel, UINT32 byteCount);
void recordError(ChannelState& channel, IxoDMAStatus status);

IxoDMAStatus checkComplete(const Engine& engine, UINT32 channel);

template <typename Start>
IxoDMAStatus startAndWait(const Engine& engine, UINT32 channel, const char* caller, Start start)
{
    if (!validChannel(channel)) {
        return zelko::abi::IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    if ((engine.byteCount(channel) & kBytesLeftFlag) != 0) {
        return zelko::abi::IXO_DMA_CHANNEL_NOT_READY;
    }
    IxoDMAStatus started = start();
    return started != zelko::abi::IXO_DMA_OK ? started : waitForEnd(engine, channel, caller);
}

} // namespace ixoengine
