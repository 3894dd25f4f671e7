// The journal's count of open atomic sets (staged writes, commit not yet
// finished) and the highest transaction id staged, with the sync state
// that commits count down. Every path that ends an open set goes through
// close, so a waiting sync is never left counting a set that is gone.
#pragma once

#include <atomic>

#include "ixo/foundation/LockObject.h"

class J2set;

class J2OpenSets {
public:
    // `writeLock` is held shared for each registration and each end (its
    // exclusive holder keeps it as it is), so
    // that a sync, holding it exclusively, sees all of one or none.
    explicit J2OpenSets(LockObject& writeLock) : mWriteLock(writeLock) {}

    // Registers the set at its first staged write, under transaction `id`.
    // A sync pending on an id at or past it marks the set J2_AS_NO_SYNC:
    // it opened after the sync's snapshot. True, with that sync's point,
    // when it did.
    bool open(J2set& set, UINT64 id, UINT64& syncPoint);
    // Ends an open set, committed or dropped: a pending sync counts it,
    // then it leaves the count. True when it was the last set that sync
    // waited for: the caller then releases the sync (syncDone).
    [[nodiscard]] bool close(const J2set& set);
    // With the write lock held exclusively: the sync now pending waits for
    // every open set up to the highest id staged; how many it waits for.
    UINT32 beginSync();
    UINT32 syncCount() const { return mSyncCount.load(); }
    UINT64 syncPoint() const { return mSyncPoint.load(); }

    UINT32 count() const { return mOpen.load(); }
    UINT64 highestStagedId() const { return mHighestId.load(); }

private:
    LockObject& mWriteLock;
    std::atomic<UINT32> mOpen{0};
    std::atomic<UINT64> mHighestId{0};
    // Owned by the sync: the sets it still waits for (0: none waits) and
    // the highest staged id at its snapshot.
    std::atomic<UINT32> mSyncCount{0};
    std::atomic<UINT64> mSyncPoint{0};
};
