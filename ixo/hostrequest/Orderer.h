// A turn-taking point of the dispatcher's workers: the index of the next
// worker to enter and of the next to leave, and the semaphore a worker
// waits on for its turn. The workers hold order instances of the write-back
// and read-ahead orderers; nothing advances the indices, which the worker
// display shows.
#pragma once

#include "ixo/memory/SlabAllocator.h"
#include "platform/vx/vxTypes.h"

class Orderer : public SlabAllocator<Orderer> {
public:
    class OrderInstance : public SlabAllocator<OrderInstance> {
    public:
        explicit OrderInstance(Orderer& orderer) : mOrderer(&orderer) {}

        UINT64 Index() const { return mIndex; }

        // The calling thread's record keeps its instance in this word.
        static constexpr int kThreadLocalWord = 5;
        // Records `instance` as the calling thread's.
        static void SetCallers(OrderInstance* instance);
        // The index of the instance a thread's record holds; 0 for none.
        static UINT64 IndexIn(const INT32* threadLocals);

    private:
        UINT64 mIndex = 0;
        Orderer* mOrderer;
        bool mFlag = false;
    };

    Orderer();
    ~Orderer();
    Orderer(const Orderer&) = delete;
    Orderer& operator=(const Orderer&) = delete;

    UINT64 NextEnterIndex() const { return mNextEnterIndex; }
    UINT64 NextLeaveIndex() const { return mNextLeaveIndex; }

private:
    UINT64 mNextEnterIndex = 1;
    UINT64 mNextLeaveIndex = 1;
    SEM_ID mTurn;
};
