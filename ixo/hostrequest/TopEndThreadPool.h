// The top end's configurations of the worker pools: threads that now and
// then step back behind their core's other workers before they receive
// (their ThreadLocals hold a PeriodicDeprioritizer named deprioritizer).
#pragma once

#include <string>

#include "ixo/hostrequest/ParallelComponents.h"
#include "ixo/hostrequest/TopEnd.h"

template <class Context>
class TopEnd::PeriodicDeprioritizeThreadPool : public ThreadPool<Context> {
public:
    using ThreadPool<Context>::ThreadPool;

protected:
    virtual void PreReceive(typename ThreadPool<Context>::ThreadLocals& threadLocals,
                            typename ThreadPool<Context>::LoopLocals&)
    {
        threadLocals.deprioritizer();
    }
};

template <class Context>
class TopEnd::PeriodicDeprioritizeMobileRecvThread : public MobileRecvThread<Context> {
public:
    PeriodicDeprioritizeMobileRecvThread(TopEnd* topEnd, const std::string& name, UINT32 threadsPerCore,
                                         ThreadPoolCores coreMode, UINT32 selectedCore, int priority, bool largeStack,
                                         UINT32 queueDepth)
        : MobileRecvThread<Context>(name, threadsPerCore, coreMode, selectedCore, priority, largeStack, queueDepth),
          mTopEnd(topEnd)
    {
    }

protected:
    void PreReceive(typename MobileRecvThread<Context>::ThreadLocals& threadLocals,
                    typename MobileRecvThread<Context>::LoopLocals&) override
    {
        threadLocals.deprioritizer();
    }

private:
    TopEnd* mTopEnd;
};
