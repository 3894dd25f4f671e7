// The defragmenter: rewrites fragmented host data so that it lies in long
// runs again, on its own and in windows that others ask it to target. Here
// it keeps the targeted requests put to it; targeted defragmentation is
// off, so none is queued or run.
// TODO(layout): the defragmenter thread, its queue of targeted requests
// (windows of 2^21 sectors, merged per LUN) and its Dump.
#pragma once

#include <deque>
#include <mutex>
#include <ostream>
#include <vector>

#include "ixo/scheduler/BgSched.h"
#include "platform/vx/vxTypes.h"

class Defragmenter {
public:
    // Host sectors [start, end) of a LUN to defragment.
    struct TargetedDefrag {
        UINT32 lun;
        UINT64 start;
        UINT64 end;
        UINT32 flags;
        bool operator==(const TargetedDefrag&) const = default;
    };

    enum DefragmenterPolicy : UINT32 {
        PolicyNone = 0,
        PolicyForcedCompaction = 1,
        PolicyDefragment = 2,
        PolicyBestEffortCompaction = 3,
    };

    static Defragmenter* GetInstance();
    Defragmenter(const Defragmenter&) = delete;
    Defragmenter& operator=(const Defragmenter&) = delete;

    // Ignored while targeted defragmentation is off; the newest
    // kKeptRequests are kept for the record, so that a unit reading
    // fragmented data for months does not grow without end.
    void PutTargetedDefrag(const TargetedDefrag& request, bool);
    // The targeted requests kept, oldest first.
    std::vector<TargetedDefrag> TargetedDefragRequests() const;
    static constexpr size_t kKeptRequests = 1024;

    // Its state; no thread runs, so it is idle.
    // TODO(layout): the running defragmenter's policy, goal and scan position.
    void Dump(std::ostream& os) const;

    // Forgets where the scan stood and halts the background process; the
    // process halted (null while there is none), which the caller resumes
    // with BgSched::resume.
    BgSched::BackgroundProcess* AbortAndPauseDefragmenter();

    // Read by the cluster pools without a lock: which runs they keep, reuse
    // or purge, and the zone count compaction packs the data into (0 none).
    // TODO(layout): chosen by the defragmenter thread; none runs yet.
    volatile DefragmenterPolicy mCurrentPolicy = PolicyNone;
    volatile UINT32 mCompactionGoal = 0;
    // Zone reads of one host read's miss from which the host data cache asks
    // for a targeted defragmentation of the range; read without a lock.
    // TODO(layout): set by the "defrag" command's "run-threshold" (at least 2).
    volatile UINT32 mTargetedDefragRunThreshold = 8;

private:
    Defragmenter() = default;

    mutable std::mutex mLock;
    std::deque<TargetedDefrag> mPut;
    // Where the next scan goes on; 0 from the start.
    UINT64 mScanResumeLba = 0;
    BgSched::BackgroundProcess* mProcess = nullptr;
};
