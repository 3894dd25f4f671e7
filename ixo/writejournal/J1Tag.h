// The write journal's tag manager: the per-LUN tag streams of journalled
// host writes and the two drain threads that hand them to the write
// workers. Here it keeps the instant-drain protocol that empties J1 (its
// lock and flag, the drain threads' wake semaphores), the count of tags
// still holding journal data and the disk-flush reason counts.
// TODO(writejournal): the tag pool, the LUN lists and the drain threads.
#pragma once

#include <atomic>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

enum J1_FLUSH_REASON : UINT32 {
    J1Empty = 0,
    LxRequest = 1,
    Standby = 2,
    SyncCache = 3,
    LunDelete = 4,
    SyncIO = 5,
};

class J1Tag {
public:
    static constexpr UINT32 kFlushReasonCount = 6;

    static J1Tag* GetInstance();
    J1Tag(const J1Tag&) = delete;
    J1Tag& operator=(const J1Tag&) = delete;

    // Before each pack load: clears the pack-loaded and instant-drain flags
    // and the flush reason counts.
    StatusCode Initialize(bool clearDisk);
    StatusCode LoadDiskPack();

    // Gives the trans (true) or bulk (false) drain thread's wake semaphore.
    void WakeJ1TagDrainThread(bool transIO);
    // Tags still holding journal data.
    UINT32 numTagsAllocated() const { return mNumTags.load(); }
    // Counts a disk-cache flush's reason.
    void SetFlushReason(J1_FLUSH_REASON reason);
    UINT32 GetFlushReasonCount(J1_FLUSH_REASON reason) const;
    bool packLoaded() const { return mPackLoaded.load(); }

    // Emptying J1 at once: takes lInstantDrainLock exclusively, sets
    // instantDrain and wakes both drain threads; the end clears the flag and
    // releases the lock. Standby, the over-temperature halt and the host
    // request drain wait for numTagsAllocated 0 in between.
    void BeginInstantDrain();
    void EndInstantDrain();
    // The same for one scope.
    class InstantDrainHold {
    public:
        explicit InstantDrainHold(J1Tag* tags) : mTags(tags) { mTags->BeginInstantDrain(); }
        ~InstantDrainHold() { mTags->EndInstantDrain(); }
        InstantDrainHold(const InstantDrainHold&) = delete;
        InstantDrainHold& operator=(const InstantDrainHold&) = delete;

    private:
        J1Tag* mTags;
    };

    // Held by whoever empties J1; instantDrain is 1 only while it is held,
    // and the drains then take any list that is not empty.
    LockObject lInstantDrainLock{"lInstantDrainLock", 28};
    std::atomic<UINT32> instantDrain{0};

private:
    J1Tag();

    SEM_ID mBulkWakeSem = nullptr;
    SEM_ID mTransWakeSem = nullptr;
    std::atomic<UINT32> mNumTags{0};
    std::atomic<bool> mPackLoaded{false};
    UINT32 mFlushReasonCounts[kFlushReasonCount] = {};
};
