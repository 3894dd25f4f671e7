#include "ixo/metajournal/J2OpenSets.h"

#include "ixo/metajournal/J2set.h"
#include "platform/vx/taskLib.h"

namespace {

// The write lock shared for one registration or end. The thread that holds
// it exclusively (standby, writing its own state record) keeps every other
// writer out already; sharing it again would deadlock on itself.
class WriteLockShare {
public:
    explicit WriteLockShare(LockObject& lock) : mLock(heldBySelf(lock) ? nullptr : &lock)
    {
        if (mLock != nullptr) {
            mLock->LockShared();
        }
    }
    ~WriteLockShare()
    {
        if (mLock != nullptr) {
            mLock->LockRelease();
        }
    }
    WriteLockShare(const WriteLockShare&) = delete;
    WriteLockShare& operator=(const WriteLockShare&) = delete;

private:
    // Only its owner can change the answer while it is true.
    static bool heldBySelf(const LockObject& lock)
    {
        return lock.isExclusiveLocked() && lock.GetOwner() == vx::taskIdSelf();
    }

    LockObject* mLock;
};

} // namespace

bool J2OpenSets::open(J2set& set, UINT64 id, UINT64& syncPoint)
{
    const WriteLockShare hold(mWriteLock);
    syncPoint = mSyncPoint.load();
    const bool afterSnapshot = mSyncCount.load() != 0 && id <= syncPoint;
    if (afterSnapshot) {
        set.flags |= J2set::J2_AS_NO_SYNC;
    }
    mOpen.fetch_add(1);
    UINT64 highest = mHighestId.load();
    while (highest < id && !mHighestId.compare_exchange_weak(highest, id)) {}
    return afterSnapshot;
}

bool J2OpenSets::close(const J2set& set)
{
    const WriteLockShare hold(mWriteLock);
    UINT32 waited = 0;
    if ((set.flags & J2set::J2_AS_NO_SYNC) == 0 && set.transID <= mSyncPoint.load()) {
        // Sets end on many threads at once: never below 0.
        waited = mSyncCount.load();
        while (waited != 0 && !mSyncCount.compare_exchange_weak(waited, waited - 1)) {}
    }
    mOpen.fetch_sub(1);
    return waited == 1;
}

UINT32 J2OpenSets::beginSync()
{
    mSyncPoint.store(mHighestId.load());
    mSyncCount.store(mOpen.load());
    return mSyncCount.load();
}
