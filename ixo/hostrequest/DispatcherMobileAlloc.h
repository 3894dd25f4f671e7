// The dispatcher's bulk allocation threads "tBlkAlc": one on each of CPUs
// 1 to 3, one of them receiving at a time, so that bulk write-backs'
// allocations are made one after another and each is asked to continue
// the run the one before it ended with.
#pragma once

#include <vector>

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/PeriodicDeprioritizer.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/TopEndThreadPool.h"

class Dispatcher::MobileAllocThreadContext {
public:
    static constexpr int kPriority = 119;
    static constexpr UINT32 kQueueDepth = 12;

    struct ThreadLocals {
        ThreadLocals();
        // Not reset while the thread sleeps: only a hand-over resets it.
        UINT32 receivedSinceHandOver = 0;
        PeriodicDeprioritizer deprioritizer;
        HostLbaTracker* tracker;
        // The allocation's own room, which does not travel in the message.
        std::vector<ClusterRun> extraRuns;
    };
    struct LoopLocals {};
    // The sender's request; everything it points to lives on the sender's
    // stack until the completion is given.
    struct MessageArgs {
        PostWriteElem* pwe;
        LightweightSemaphore* done;
        StatusCode* status;
        ClusterRun* runs;
        UINT32* numberOfRuns;
    };
    using Arguments = MessageArgs;
    using Pool = TopEnd::PeriodicDeprioritizeMobileRecvThread<MobileAllocThreadContext>;

    explicit MobileAllocThreadContext(Dispatcher& dispatcher) : mDispatcher(&dispatcher) {}

    void receive(ThreadLocals& threadLocals, LoopLocals& loopLocals, const MessageArgs& args);

    Dispatcher* mDispatcher;
};

static_assert(sizeof(Dispatcher::MobileAllocThreadContext::MessageArgs) == 20);
static_assert(sizeof(Dispatcher::MobileAllocThreadContext::Pool::Message) == 28);
