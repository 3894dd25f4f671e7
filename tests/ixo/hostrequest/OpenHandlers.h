// The top end's LUN-group handlers running over a fresh host-data cache,
// every kind of request dropped (answered at once by the handler) and
// admission open on a loaded pack, for the scope's life. Check started().
#pragma once

#include <atomic>
#include <memory>

#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"

namespace hostrequesttest {

class OpenHandlers {
public:
    OpenHandlers()
    {
        mTopEnd.mHostLbaCache = mTracker.get();
        mTopEnd.CreateReadQueue();
        mStarted = mTopEnd.InitializeHandlers().ok();
        setDrops(true);
        HRManager::GetInstance()->mPackReady = true;
    }
    ~OpenHandlers()
    {
        HRManager::GetInstance()->mPackReady = false;
        // The handlers stop before the requests they may still hold go.
        mTopEnd.UninitializeHandlers();
        mTopEnd.mHostLbaCache = nullptr;
        mTopEnd.readsAnswered = 0;
        setDrops(false);
    }
    OpenHandlers(const OpenHandlers&) = delete;
    OpenHandlers& operator=(const OpenHandlers&) = delete;

    bool started() const { return mStarted; }

private:
    static void setDrops(bool on)
    {
        for (std::atomic<bool>* drop : {&dropReadsAll, &dropWrites, &dropTrims, &dropXcopys}) {
            *drop = on;
        }
    }

    TopEnd& mTopEnd = *TopEnd::GetInstance();
    std::unique_ptr<HostLbaTracker> mTracker = std::make_unique<HostLbaTracker>();
    bool mStarted = false;
};

} // namespace hostrequesttest
