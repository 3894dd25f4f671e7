#include "ixo/foundation/IOTracker.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IdleMonitor.h"
#include "platform/vx/taskLib.h"

QV_ATOMIC64 IOTracker::iotGlobalId = 1;

namespace {

// A commit that stages nothing: the locks go and the transaction counts as
// committed.
StatusCode commitWithoutJournal(IOTracker& iot)
{
    iot.lockRelease();
    ATOMIC_INC32(&iot.cop->commitCount);
    return StatusCode::Success;
}

// Without the metadata journal above the base: no journal set, and a
// commit stages nothing.
class NoJournal final : public IOTrackerJournal {
public:
    void allocateSet(IOTracker&) const override {}
    void deallocateSet(IOTracker&) const override {}
    StatusCode commit(IOTracker& iot) override { return commitWithoutJournal(iot); }
    StatusCode flush(IOTracker&) override { return StatusCode::Success; }
    StatusCode addClid(IOTracker&, void*) override { return StatusCode::Success; }
    StatusCode getMaxPayloadNeeded(const IOTracker&, unsigned long& payload) const override
    {
        payload = 0;
        return StatusCode::Success;
    }
};

IOTrackerJournal& journal()
{
    static NoJournal none;
    IOTrackerJournal* hooked = baseHooks().ioTrackerJournal();
    return hooked != nullptr ? *hooked : none;
}

} // namespace

UINT64 IOTracker::NewId() { return qvAtomicInc64(&iotGlobalId) + 1; }

IOTracker::IOTracker(iotType type)
    : cop(&mOwnCop), mIdWrapper(&mOwnId), mClid(nullptr), mFlags(type == WRITE ? kWrite : 0),
      mLockObjectList(&mOwnLocks), mThreadID(vx::taskIdSelf()), mOwnId(NewId())
{
    journal().allocateSet(*this);
}

IOTracker::IOTracker(IOTracker& parent)
    : cop(nullptr), mIdWrapper(&mOwnId), mClid(nullptr), mFlags(parent.mFlags & ~kMetaWriteBack),
      mLockObjectList(nullptr), mThreadID(parent.mThreadID), set(parent.set), mOwnId(parent.getID())
{
    if (parent.OwnsEmbeddedRecords()) {
        parent.ShareRecords();
    }
    cop = parent.cop;
    mLockObjectList = parent.mLockObjectList;
    // An injected error follows the newest sub-tracker.
    parent.mFlags &= ~kInjectedError;
    qvAtomicInc32(&cop->refCount);
}

void IOTracker::ShareRecords()
{
    const IdleMonitor::CallingCoreScope core;
    auto* shared = new ioTrackerPolice;
    qvAtomicSet32(&shared->refCount, qvAtomicGet32(&cop->refCount));
    qvAtomicSet32(&shared->writeCount, qvAtomicGet32(&cop->writeCount));
    qvAtomicSet32(&shared->commitCount, qvAtomicGet32(&cop->commitCount));
    auto* locks = new ExtendingLockObjects;
    locks->splice(locks->end(), mOwnLocks, mOwnLocks.begin(), mOwnLocks.end());
    if (mOwnLockListed) {
        // In its place in the order, since the holds are committed head first.
        locks->insert(ExtendingLockObjects::iterator(&mOwnLock, locks), new ExtendedLock(mOwnLock.getLockObj()));
        locks->remove(&mOwnLock);
        mOwnLockListed = false;
    }
    cop = shared;
    mLockObjectList = locks;
}

IOTracker::~IOTracker()
{
    // A tracker that still keeps its records inside never had a sub-tracker:
    // it is the transaction's last, and nobody else counts on the record.
    if (!OwnsEmbeddedRecords() && qvAtomicDec32(&cop->refCount) != 1) {
        return;
    }
    // The last tracker of the transaction finishes it; a read transaction
    // needs no commit for its locks.
    if (!isWrite()) {
        lockRelease();
    }
    const UINT32 writes = ATOMIC_GET32(&cop->writeCount, __FILE__, __LINE__);
    const UINT32 commits = ATOMIC_GET32(&cop->commitCount, __FILE__, __LINE__);
    if (writes != 0 && commits == 0) {
        IXO_ASSERT_CMP("cop->writeCount", writes, ==, "cop->commitCount", commits);
    }
    if (set != nullptr) {
        journal().deallocateSet(*this);
    }
    IXO_ASSERT_CMP("mLockObjectList->empty ()", mLockObjectList->empty(), ==, "true", true);
    if (!OwnsEmbeddedRecords()) {
        delete mLockObjectList;
        delete cop;
    }
}

StatusCode IOTracker::commit()
{
    if (hasCommitted()) {
        IXO_ASSERT("!hasCommitted()", false);
    }
    if (ATOMIC_GET32(&cop->writeCount, __FILE__, __LINE__) != 0) {
        return journal().commit(*this);
    }
    lockRelease();
    return StatusCode::Success;
}

void IOTracker::lockRelease()
{
    // Bypassed locks leave their records in place: the records are dropped
    // so that the transaction can still end.
    if (LockObjectBase::Bypassed()) {
        while (!mLockObjectList->empty()) {
            RemoveExtendedLock(mLockObjectList->front());
        }
        return;
    }
    while (!mLockObjectList->empty()) {
        mLockObjectList->front()->getLockObj()->CommitExtendedLock(*this);
    }
}

StatusCode IOTracker::setFlushFlag() { return journal().flush(*this); }

bool IOTracker::hasCommitted() const { return ATOMIC_GET32(&cop->commitCount, __FILE__, __LINE__) != 0; }

void IOTracker::renewID()
{
    qvAtomicSet64(NewId(), &mIdWrapper->id);
    mThreadID = vx::taskIdSelf();
}

StatusCode IOTracker::getMaxPayloadNeeded(unsigned long& payload)
{
    return journal().getMaxPayloadNeeded(*this, payload);
}

StatusCode IOTracker::addClid() { return journal().addClid(*this, nullptr); }

void IOTracker::AssertNotUserUnlocked(ExtendingLockObject* newLock)
{
    for (ExtendedLock& record : *mLockObjectList) {
        record.getLockObj()->AssertNotUserUnlocked(newLock);
    }
}

StatusCode UnitTestIOTracker::commit()
{
    IXO_ASSERT("!iot.hasCommitted()", !hasCommitted());
    return commitWithoutJournal(*this);
}
