// Stand-ins for the answers the system gives the journal and the host-data
// cache: each passes every question on to the system's own answers and
// changes only what its test watches. Registered by the test for as long
// as it needs them.
#pragma once

#include <atomic>
#include <ostream>
#include <utility>

#include "ixo/foundation/Registered.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "tests/support/J1Relay.h"

namespace standins {

// The cache's question about a LUN's end, answered as the system answers
// it except for chosen questions about one LUN: the cache then refuses
// that LUN's ranges (CACHE_InvalidSet) in that one call.
class RefusingLun : public HostLbaNeighbours {
public:
    // The LUN's first `passes` questions are answered, the `refusals` after
    // them refused, the rest answered again.
    RefusingLun(HostLbaNeighbours& system, UINT32 lun, int refusals, int passes = 0)
        : mSystem(system), mLun(lun), mPasses(passes), mRefusals(refusals)
    {
    }
    CATManager* CatManager() override { return mSystem.CatManager(); }
    bool LunMaxLba(CATManager& cat, UINT32 lun, UINT64& maxLba) override
    {
        if (lun == mLun) {
            if (mPasses > 0) {
                --mPasses;
            } else if (mRefusals > 0) {
                --mRefusals;
                return false;
            }
        }
        return mSystem.LunMaxLba(cat, lun, maxLba);
    }
    UINT32 ReadsAnsweredAtOnce() override { return mSystem.ReadsAnsweredAtOnce(); }
    void ClearReadsAnsweredAtOnce() override { mSystem.ClearReadsAnsweredAtOnce(); }
    UINT64 HandlerThreadReads() override { return mSystem.HandlerThreadReads(); }
    void TopEndDiags(std::ostream& os) override { mSystem.TopEndDiags(os); }
    void PushToReadQueue(_readahead_element& element) override { mSystem.PushToReadQueue(element); }
    HostLbaTracker* Tracker() override { return mSystem.Tracker(); }

private:
    HostLbaNeighbours& mSystem;
    const UINT32 mLun;
    std::atomic<int> mPasses;
    std::atomic<int> mRefusals;
};

// A stand-in registered while the scope lives, relaying to the answers it
// replaced, which answer again after (as a `Registration` withdraws).
template <class Neighbours, class StandIn>
class Standing {
public:
    template <class... Args>
    explicit Standing(Args&&... args)
        : mStandIn(Registered<Neighbours>::Get(), std::forward<Args>(args)...),
          mReplaced(Registered<Neighbours>::Set(&mStandIn))
    {
    }
    ~Standing() { Registered<Neighbours>::Withdraw(&mStandIn, mReplaced); }
    Standing(const Standing&) = delete;
    Standing& operator=(const Standing&) = delete;

    StandIn& operator*() { return mStandIn; }
    StandIn* operator->() { return &mStandIn; }

private:
    StandIn mStandIn;
    Neighbours* const mReplaced;
};

using RefusingScope = Standing<HostLbaNeighbours, RefusingLun>;

} // namespace standins
