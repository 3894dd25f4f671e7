// The steps the trans and the bulk drain share while they coalesce a LUN's
// streams into a post-write element: holding the list, taking a stream into
// an entry, splitting a stream, releasing the capacity of what was taken,
// dispatching it, and the cluster tests that decide whether a further
// stream may join. Each kind walks its list its own way: trans toward
// tagLast, bulk toward tagFirst; a split's remainder stays on the side the
// drain walks to, so that it is the next stream to take.
#pragma once

#include <optional>

#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1TagList.h"
#include "platform/vx/vxTypes.h"

// 576 KiB: the unit of the drains' sector goal.
constexpr UINT32 kJ1DrainGoalUnit = 1152;
// The largest goal, and the largest tag and element.
constexpr UINT32 kJ1DrainMaxGoal = 4 * kJ1DrainGoalUnit;
// A drain holds its list lock at the drain threads' own priority.
constexpr int kJ1DrainPriority = 113;

// The unprocessed capacity truncated to a multiple of 576 KiB, at most
// 4608 sectors; 0 when it is below 576 KiB (each drain has its own
// fall-back).
UINT32 J1DrainSectorGoal(UINT32 unprocessed);

// Transaction ids are serial numbers: a is newer than or equal to b when
// (a - b) modulo 2^64 is below 2^63.
bool J1IdNewerOrEqual(UINT64 a, UINT64 b);

// The count of J1Tag's tag-count semaphore, for the drains' traces.
int J1TagCountSemCount();

// One drain call on one list of one kind.
class J1TagDrainSteps {
public:
    J1TagDrainSteps(J1TagList& tagList, bool transIO);
    J1TagDrainSteps(const J1TagDrainSteps&) = delete;
    J1TagDrainSteps& operator=(const J1TagDrainSteps&) = delete;
    // Releases the list if Leave was not called.
    ~J1TagDrainSteps();

    // Marks the list draining, raises the code path to the drains'
    // priority and takes the kind's list lock exclusively.
    void Enter();
    // The reverse: the lock, the priority, the draining mark.
    void Leave();

    _wjtagheader* list() const { return mList; }
    // The list's undrained tags and unprocessed sectors of the kind.
    UINT32 ListTags() const { return mCounters.listTags.load(); }
    UINT32 ListUnprocessed() const { return mCounters.listUnprocessed.load(); }

    // Takes stream S whole into the element: one entry in ascending LBA
    // order, its tags out of the undrained counts and marked dispatched by
    // the calling task. Its capacity goes with ReleaseTakenCapacity; a
    // trans stream's index entries with PassTakenStreams.
    void TakeStream(PostWriteElem& pwe, WJTAG* stream);

    // Releases the capacity of every write whose last undrained tag a
    // stream taken since the last call holds (added to capacityDrained).
    // Under the list lock or after it: set-up and completion leave taken
    // tags alone until the element is destroyed.
    void ReleaseTakenCapacity(unsigned long& capacityDrained);

    // Trans, once the walk stops: tagNextProcess past `last`, the last
    // stream taken, and no index entry left below the new tagNextProcess
    // or keyed by a tag taken.
    void PassTakenStreams(WJTAG* last);

    // Cuts S after `keep` sectors (0 < keep < streamLength), cutting one tag
    // in two with a reserved record when the cut falls inside it. The
    // remainder becomes a stream of its own next to S on the side the drain
    // walks to; returns its head.
    WJTAG* SplitStream(WJTAG* stream, UINT32 keep);

    // Whether `next` may join the element after `current`: both cover whole
    // clusters and `next` shares no cluster with an entry. An unaligned
    // current stream (then the only entry) makes the element one-at-a-time.
    // Gives the kind's wake semaphore where the drain stops at a stream it
    // will not coalesce, so that the next search for a busy list does not
    // sleep.
    bool MayCoalesce(PostWriteElem& pwe, const WJTAG* current, const WJTAG* next);

    // An element of a single entry that does not cover whole clusters is
    // written back alone: marks it one-at-a-time (traced by Leave).
    void MarkLoneUnalignedEntry(PostWriteElem& pwe);

private:
    // The pack's sectors per cluster, a power of two.
    static UINT64 ClusterSectors();
    bool IsAligned(const WJTAG* stream) const;
    // The first entry whose cluster-aligned range meets [start, end), else
    // the number of entries.
    static UINT32 FirstEntryMet(const PostWriteElem& pwe, UINT64 start, UINT64 end);
    // The cut part of tag T beyond `keep` sectors, with its own references.
    WJTAG* CutTag(WJTAG* tag, WJTAG* stream, UINT32 keep);
    void LinkRemainder(WJTAG* stream, WJTAG* remainder);
    static void RecomputeNewestIot(WJTAG* stream);
    void TraceMarkedLone();
    void TraceNotCoalescing(const char* which, const WJTAG* stream, const char* otherText, const WJTAG* other) const;

    J1TagList& mTagList;
    J1Tag& mTags;
    const bool mTransIO;
    _wjtagheader* const mList;
    LockObject& mLock;
    const J1TagList::KindCounters mCounters;
    std::optional<CodePathPriority> mPriority;
    bool mEntered = false;
    // The element MarkLoneUnalignedEntry marked, until Leave traces it.
    PostWriteElem* mMarkedLone = nullptr;
    // The heads of the streams taken; those before mReleased have had their
    // capacity released.
    WJTAG* mTaken[PostWriteElem::MAX_SETS] = {};
    UINT32 mNumTaken = 0;
    UINT32 mReleased = 0;
};
