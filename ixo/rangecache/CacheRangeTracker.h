// A range cache: cached ranges of one kind of data in the blocks of the
// cache's own memory pool, whose LRU lists the ranges that hold blocks.
// Here it holds the LRU's lock.
// TODO(rangecache): the ranges, the pool and the LRU's lists.
#pragma once

#include <string>

#include "ixo/foundation/ReentrantLockObject.h"

class CacheRangeTracker {
public:
    // `name` names the tracker's lock; its pool is named after it.
    explicit CacheRangeTracker(const std::string& name);
    virtual ~CacheRangeTracker() = default;
    CacheRangeTracker(const CacheRangeTracker&) = delete;
    CacheRangeTracker& operator=(const CacheRangeTracker&) = delete;

    // Returns once no other thread is inside the pool's LRU.
    void AcquireAndReleaseLRULock();

    ReentrantLockObject& GetLRULock() { return mLRULock; }

private:
    ReentrantLockObject mLRULock;
};
