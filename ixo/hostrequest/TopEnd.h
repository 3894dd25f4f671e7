// The host request handler threads, one per core, that take host requests
// from the host request manager. Here: each thread's state with the depth
// of its message queue, which the performance log samples.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/msgQLib.h"

class TopEnd {
public:
    static constexpr int kHandlerThreads = 4;

    class HRHThreadState {
    public:
        // The messages waiting in the thread's queue; 0 before the thread
        // has its queue.
        int getCurQueueDepth() const;

        MSG_Q_ID mQueue = nullptr;
    };

    static TopEnd* GetInstance();
    // TODO(hostrequest): start the handler threads.
    StatusCode Initialize() { return StatusCode::Success; }
    TopEnd(const TopEnd&) = delete;
    TopEnd& operator=(const TopEnd&) = delete;

    HRHThreadState mThreadStates[kHandlerThreads];

    // The write modes the utilisation daemon asks for as the pack fills.
    // TODO(hostrequest): the handler threads serve writes by them.
    void setSynchronous() { syncMode = RawInSynchronousMode = true; }
    void clearSynchronous() { syncMode = RawInSynchronousMode = false; }
    std::atomic<bool> syncMode{false};
    std::atomic<bool> RawInSynchronousMode{false};
    std::atomic<bool> InSyncTransition{false};
    std::atomic<bool> OneAtTimeMode{false};
    std::atomic<bool> InOneAtATimeFlag{false};
    std::atomic<UINT32> postJ1WriteCount{0};

private:
    TopEnd() = default;
};
