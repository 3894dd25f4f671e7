// The host request handler threads, one per core, that take host requests
// from the host request manager. Here: each thread's state with the depth
// of its message queue, which the performance log samples.
#pragma once

#include <atomic>

#include <ostream>

#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/HostStreams.h"
#include "platform/vx/msgQLib.h"

class ClientRequest;
class HostRequest;

class TopEnd {
public:
    static constexpr int kHandlerThreads = 4;

    class HRHThreadState {
    public:
        // The messages waiting in the thread's queue; 0 before the thread
        // has its queue.
        int getCurQueueDepth() const;
        UINT64 GetIOReadCount() const { return reads; }

        MSG_Q_ID mQueue = nullptr;
        // TODO(hostrequest): counted by the thread's host reads.
        UINT64 reads = 0;
    };

    static TopEnd* GetInstance();
    // TODO(hostrequest): start the handler threads.
    StatusCode Initialize() { return StatusCode::Success; }
    TopEnd(const TopEnd&) = delete;
    TopEnd& operator=(const TopEnd&) = delete;

    // Finishes a host request: answers it unless it was answered already
    // (HOLD or RESP set), then hands it back to the host request manager.
    // The journal calls it when a request's last J1 tag is released; the
    // handler threads call it for a request the journal refused.
    void ReleaseRequest(ClientRequest& request);

    HRHThreadState mThreadStates[kHandlerThreads];
    // Reads the handler threads answered themselves; the read-ahead
    // statistics show and clear it.
    // TODO(hostrequest): counted by ProcessHostRead.
    UINT32 readsAnswered = 0;

    // Hands a read-ahead to the dispatcher's read threads; the request is
    // null for a read-ahead alone.
    // TODO(hostrequest): the read queue "readQ" of the read threads, which
    // also carries host reads with their request. Until it exists the
    // read-ahead runs on the caller's thread, as a read thread would run it.
    void PushToReadQueue(HostRequest* request, _readahead_element& readahead);

    // The write modes the utilisation daemon asks for as the pack fills.
    // TODO(hostrequest): the handler threads serve writes by them.
    void setSynchronous() { syncMode = RawInSynchronousMode = true; }
    void clearSynchronous() { syncMode = RawInSynchronousMode = false; }
    std::atomic<bool> syncMode{false};
    std::atomic<bool> RawInSynchronousMode{false};
    std::atomic<bool> InSyncTransition{false};
    std::atomic<bool> OneAtTimeMode{false};
    std::atomic<bool> InOneAtATimeFlag{false};
    // The five mode words, read without a lock: three synchronous (the host
    // is answered after write-back), two one-at-a-time. With any of them set
    // the journal's drains take one stream at a time.
    bool SynchronousModeSet() const { return syncMode || RawInSynchronousMode || InSyncTransition; }
    bool OneAtATimeModeSet() const { return OneAtTimeMode || InOneAtATimeFlag; }
    bool AnyWriteModeSet() const { return SynchronousModeSet() || OneAtATimeModeSet(); }
    std::atomic<UINT32> postJ1WriteCount{0};

private:
    TopEnd() = default;
};

// The handler threads' diagnostics.
// TODO(hostrequest): the threads' states; nothing to show before they run.
void TopEndDiags(std::ostream& os);
