#include "ixo/rangecache/CacheRangeTracker.h"

namespace {

constexpr unsigned long kLRULockLevel = 65;

} // namespace

// The pool is named after the tracker's lock, the LRU's lock after the pool.
CacheRangeTracker::CacheRangeTracker(const std::string& name)
    : mLRULock((name + "MemPoolLRU").c_str(), kLRULockLevel)
{
}

void CacheRangeTracker::AcquireAndReleaseLRULock() { ReentrantLockObject::LockInstance hold(&mLRULock); }
