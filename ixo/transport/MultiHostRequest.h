// A host request of the multi-issue transport: the host request with the
// kernel's id and buffer handle of its command, and the scatter-gather list
// of its read answer. The objects come from their own pool (5,000 set up at
// start-up, then the heap). A successful read outlives its answer until the
// kernel's resource release, which names the request by its address; the
// request keeps a record of its life so that a release can be checked
// against the requests that exist before it is acted on.
#pragma once

#include <atomic>
#include <cstdint>

#include "abi/kernelRtpRecords.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/memory/ObjectPool.h"

class MultiHostRequest final : public HostRequest, public ObjectPool<MultiHostRequest> {
public:
    // The pool's size at start-up.
    static constexpr unsigned long kPoolEntries = 5000;

    MultiHostRequest();
    // Gives the list, if any, back to the transport's pool.
    ~MultiHostRequest() override;

    // The full answer: protoFastPathResponse(false).
    void protoResponse() override;
    // Answers on the multi-issue response ring; with true only acknowledges
    // a write early and keeps the request.
    void protoFastPathResponse(bool fastPath) override;
    // Gives up a request that carried HOLD.
    void protoRelease() override;

    // On a fresh request: waits for one command block and stages, answers
    // or destroys the request; no reference to it remains on return.
    void rxDataIo();

    // The request at `address` when one exists there now (from the pool or
    // the heap), else null; the memory of a null answer is never read.
    static MultiHostRequest* findLive(UINT32 address);

    // Drops the read window's panes (and their references on the read
    // data's buffers); its length becomes 0.
    void dropReadWindow();

    // The kernel's id of the command; 0 when none.
    UINT32 reqID = 0;
    // The command's buffer handle, returned unchanged in the answer.
    InterCoreBufferId bufId = kNoInterCoreBuffer;
    // The read answer's list, from the transport's pool; null when none.
    InterCoreSGL* sgl = nullptr;

private:
    // Registers the request while its object exists.
    class LiveMark {
    public:
        explicit LiveMark(MultiHostRequest* owner);
        ~LiveMark();
        LiveMark(const LiveMark&) = delete;
        LiveMark& operator=(const LiveMark&) = delete;
        bool live() const { return mMark.load(std::memory_order_acquire) == kLive; }

    private:
        static constexpr UINT32 kLive = 0x4D48524C;
        MultiHostRequest* mOwner;
        std::atomic<UINT32> mMark{0};
    };
    LiveMark mLive{this};
};
