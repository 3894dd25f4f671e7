// The host-data cache as the console and the diagnostics reach it: a fresh
// tracker over every LUN of the CAT, made the system manager's, with a
// disk pack counted as loaded; both are given back afterwards. And data
// cached in it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"

namespace hlbattest {

class SystemsTracker {
public:
    SystemsTracker(HostLbaTracker& tracker, bool packLoaded)
        : mSavedTracker(manager().pHostLbaCacheTracker), mSavedLoaded(manager().mDiskPackLoaded)
    {
        manager().pHostLbaCacheTracker = &tracker;
        manager().mDiskPackLoaded = packLoaded;
    }
    ~SystemsTracker()
    {
        manager().pHostLbaCacheTracker = mSavedTracker;
        manager().mDiskPackLoaded = mSavedLoaded;
    }
    SystemsTracker(const SystemsTracker&) = delete;
    SystemsTracker& operator=(const SystemsTracker&) = delete;

private:
    static SystemManager& manager() { return *SystemManager::GetInstance(); }

    HostLbaTracker* mSavedTracker;
    bool mSavedLoaded;
};

// The body runs on a process thread with the tracker the system's.
inline void onSystemsTracker(const std::function<void(HostLbaTracker&)>& body, bool packLoaded = true)
{
    onTrackerOfLuns([&](HostLbaTracker& tracker) {
        const SystemsTracker visible(tracker, packLoaded);
        body(tracker);
    });
}

// Caches [base, base + count) of the set, at most one block, as a write would.
inline void cacheWrite(HostLbaTracker& tracker, UINT32 set, UINT64 base, UINT32 count)
{
    IOTracker io(IOTracker::WRITE);
    DataStore* store = tracker.GetMemoryPool()->GetBlocks(1, true, 10, 3600, 1);
    ASSERT_EQ(tracker.AddRange(set, base, count, *store, io).value, StatusCode::Success);
}

} // namespace hlbattest
