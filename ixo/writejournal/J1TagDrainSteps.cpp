/*
 * Carries out the steps by which a bulk or trans drain moves streams from one LUN's list into a
 * post-write element. Enter takes the list lock that the other steps rely on, and Leave, or the
 * destructor, gives it back. MayCoalesce judges whether a following stream can join the element,
 * SplitStream shortens one that is too long, and TakeStream enters it and records it in mTaken.
 * ReleaseTakenCapacity and PassTakenStreams then work from that record, so they must come after
 * the takes. Taken tags stay linked in the list, because Destroy still walks them once the element
 * is written.
 */
#include "ixo/writejournal/J1TagDrainSteps.h"

#include <algorithm>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

const char* callingTaskName() { return vx::taskName(vx::taskIdSelf()); }

// The mask arithmetic of these three helpers holds only for a power of two. With a unit of 128,
// 1000 goes down to 896 and up to 1024, while 1024 stays as it is in both directions.
UINT64 alignDown(UINT64 value, UINT64 unit) { return value & ~(unit - 1); }
UINT64 alignUp(UINT64 value, UINT64 unit) { return alignDown(value + unit - 1, unit); }
bool isMultiple(UINT64 value, UINT64 unit) { return (value & (unit - 1)) == 0; }
HexPrint lbaHex(UINT64 lba) { return HexPrint{lba, 4}; }

constexpr J1TagList::CapacityWarnings kTransWarnings{
    "mUsedCapacity about to go negative (trans): ", "Total J1 mUsedTransCapacity about to go negative",
    "mUsedTransCapacity about to go negative", true, false};
constexpr J1TagList::CapacityWarnings kBulkWarnings{
    "mUsedCapacity about to go negative (bulk): ", "Total J1 mUsedBulkCapacity about to go negative",
    "mUsedBulkCapacity about to go negative", true, true};

} // namespace

// Rounds down to whole goal units and then caps the result. Less than one unit gives 0, so a
// caller must be ready for a goal of nothing.
UINT32 J1DrainSectorGoal(UINT32 unprocessed)
{
    return std::min(unprocessed - unprocessed % kJ1DrainGoalUnit, kJ1DrainMaxGoal);
}

// Compares IDs across a wrap of the 64-bit counter: a is newer when it lies less than half the
// range ahead of b. For a = 2 and b = 2^64 - 1 the difference is 3, so a counts as newer although
// it is the smaller number. Equal IDs give true.
bool J1IdNewerOrEqual(UINT64 a, UINT64 b) { return a - b < (UINT64{1} << 63); }

int J1TagCountSemCount()
{
    vx::SEM_INFO info{};
    if (vx::semInfoGet(J1Tag::GetInstance()->tagCountSem, &info) != OK) {
        return 0; // a trace only: an unknown count prints as 0
    }
    return info.count;
}

// Picks header, lock and counters by the same flag, so that they belong to one kind of list.
// Nothing is locked until Enter.
J1TagDrainSteps::J1TagDrainSteps(J1TagList& tagList, bool transIO)
    : mTagList(tagList), mTags(*J1Tag::GetInstance()), mTransIO(transIO),
      mList(transIO ? tagList.pTransTagHeader : tagList.pBulkTagHeader),
      mLock(transIO ? tagList.lTransTagListMutex : tagList.lBulkTagListMutex), mCounters(tagList.countersOf(transIO))
{
}

// Covers a drain that returns early; after an explicit Leave it does nothing.
J1TagDrainSteps::~J1TagDrainSteps() { Leave(); }

// The list is marked as draining and the priority set before the lock is requested, so the task
// both waits for the lock and holds it at the drain priority. Leave undoes this in reverse,
// dropping the priority only once the lock is free.
void J1TagDrainSteps::Enter()
{
    mTagList.SetDraining(mTransIO, true);
    mPriority.emplace(kJ1DrainPriority);
    mLock.LockExclusive();
    mEntered = true;
}

void J1TagDrainSteps::Leave()
{
    if (!mEntered) {
        return;
    }
    mEntered = false;
    mLock.LockRelease();
    mPriority.reset();
    mTagList.SetDraining(mTransIO, false);
    TraceMarkedLone();
}

UINT64 J1TagDrainSteps::ClusterSectors()
{
    const UINT64 cluster = SystemDrivePackInfo.mClusterSectors;
    // A zero would make the alignment masks useless: alignDown would return 0 for every value.
    IXO_ASSERT("sectorsPerCluster", cluster != 0); // a drain runs only on a loaded pack
    return cluster;
}

// Adds the whole stream as one entry and moves its tags from the list's counters to the element's.
// Any split must come first, since the length and tag count are read here. Capacity is left to
// ReleaseTakenCapacity.
void J1TagDrainSteps::TakeStream(PostWriteElem& pwe, WJTAG* stream)
{
    PostWriteElem::Entry entry;
    entry.lun = stream->lun;
    entry.lba = stream->lba;
    entry.length = stream->streamLength;
    entry.request = stream->request;
    entry.status = StatusCode::Success;
    entry.iot = stream->newestIot;
    const UINT32 before = pwe.numEntries;
    // Entries are kept in LBA order whatever the order of taking, which the search in
    // FirstEntryMet depends on.
    pwe.InsertSorted(entry);
    TRACE(J1TraceVRBMFlow) << " taking stream LBA = " << lbaHex(stream->lba) << " - "
                           << lbaHex(stream->lba + stream->streamLength - 1) << std::endl;
    const PostWriteElem::Entry& last = pwe.entries[pwe.numEntries - 1];
    TRACE(J1TraceVRBLCoalesce) << "J1C:New tag " << before << " LBA " << last.lba << " - " << last.lba + last.length - 1
                               << " (" << last.length << ")" << std::endl
                               << "J1C: " << hex(stream) << " previous = " << hex(stream->prevStream) << std::endl;
    pwe.numTags += stream->numTags;
    mTags.mNumTags -= stream->numTags;
    mCounters.tags -= stream->numTags;
    mCounters.listTags -= stream->numTags;
    --mCounters.streams;
    IXO_ASSERT_CMP("mNumTaken", mNumTaken, <, "MAX_SETS", PostWriteElem::MAX_SETS);
    mTaken[mNumTaken++] = stream;
    for (WJTAG* tag = stream; tag != nullptr; tag = tag->nextTag) {
        tag->request->drainTask = static_cast<UINT32>(vx::taskIdSelf());
        tag->flags |= WJTAG::TagDispatched;
    }
}

// mReleased remembers how far earlier calls got, so calling again releases only streams taken
// since: after three streams are released and a fourth is taken, the next call handles the fourth
// alone.
void J1TagDrainSteps::ReleaseTakenCapacity(unsigned long& capacityDrained)
{
    const J1TagList::CapacityWarnings& warnings = mTransIO ? kTransWarnings : kBulkWarnings;
    for (; mReleased < mNumTaken; ++mReleased) {
        for (const WJTAG* tag = mTaken[mReleased]; tag != nullptr; tag = tag->nextTag) {
            mTagList.releaseTagCapacity(*tag, warnings, capacityDrained);
        }
    }
}

// Moves the list's next stream past `last` in the nextStream direction, the one trans drains
// follow, and removes the taken tags from the start-LBA index.
void J1TagDrainSteps::PassTakenStreams(WJTAG* last)
{
    mList->tagNextProcess = last->nextStream;
    J1TagList::StartLbaIndex& index = mTagList.mStartLbaIndex;
    if (mList->tagNextProcess == nullptr) {
        index.clear();
        return;
    }
    // One pass over the index's low end, and a search only for a taken
    // tag that starts at or beyond the next stream (overlapping streams).
    const UINT64 next = mList->tagNextProcess->lba;
    // With the next stream at LBA 4096, this drops every key below 4096 at once; a taken tag
    // starting at 5000 is left for the loop below.
    index.erase(index.begin(), index.lower_bound(next));
    for (UINT32 i = 0; i < mNumTaken; ++i) {
        for (const WJTAG* tag = mTaken[i]; tag != nullptr; tag = tag->nextTag) {
            if (tag->lba >= next) {
                index.erase(tag->lba);
            }
        }
    }
}

// Leaves the first `keep` sectors in `stream` and returns the rest as a new stream beside it. For
// tags of 128, 128 and 256 sectors and a keep of 200, the second tag is cut into 72 and 56, giving
// streams of 200 and 312 sectors with two tags each. A keep of 256 ends on a tag boundary, so no
// record is needed and the third tag heads the remainder.
WJTAG* J1TagDrainSteps::SplitStream(WJTAG* stream, UINT32 keep)
{
    QV_ASSERT(keep != 0 && keep < stream->streamLength);
    UINT32 remaining = keep;
    UINT32 kept = 0;
    WJTAG* last = nullptr;
    WJTAG* remainder = nullptr;
    for (WJTAG* tag = stream; tag != nullptr; tag = tag->nextTag) {
        IXO_ASSERT_CMP("pTag->writeLength", tag->writeLength, <=, "(4 * ((576 * 1024)/(1 << (9))))", kJ1DrainMaxGoal);
        ++kept;
        last = tag;
        if (remaining < tag->writeLength) {
            remainder = CutTag(tag, stream, remaining);
            break;
        }
        remaining -= tag->writeLength;
        if (remaining == 0) {
            remainder = tag->nextTag;
            break;
        }
    }
    IXO_ASSERT("pTag != __null", remainder != nullptr);
    LinkRemainder(stream, remainder);
    // From here each remainder field is worked out before the stream's own is overwritten. CutTag
    // has already counted the extra tag and corrected lastTag, so these values include the cut.
    remainder->streamLength = stream->streamLength - keep;
    stream->streamLength = keep;
    remainder->numTags = stream->numTags - kept;
    stream->numTags = kept;
    remainder->lastTag = stream->lastTag;
    stream->lastTag = last;
    // Separates the two tag chains. It must precede the recomputation, or the first walk would run
    // on into the remainder's tags.
    last->nextTag = nullptr;
    RecomputeNewestIot(stream);
    RecomputeNewestIot(remainder);
    // The remainder is a stream of its own now, and taking either part later subtracts one again.
    ++mCounters.streams;
    TRACE(J1TraceVRBHFlow) << (mTransIO ? "DrainTransTagList splitting stream: pFirstTag now LBA = "
                                        : "DrainBulkTagList splitting stream: pLastTag now LBA = ")
                           << lbaHex(stream->lba) << " - " << lbaHex(stream->lba + stream->streamLength - 1)
                           << " pTag LBA = " << lbaHex(remainder->lba) << " - "
                           << lbaHex(remainder->lba + remainder->streamLength - 1) << std::endl;
    return remainder;
}

// Splits one tag's range over two records: a tag at LBA 1000 with 128 sectors and a keep of 72
// becomes 1000 with 72 and 1072 with 56. Both point to the same request.
WJTAG* J1TagDrainSteps::CutTag(WJTAG* tag, WJTAG* stream, UINT32 keep)
{
    // Never waits: the drains start only while the reserve is untouched.
    WJTAG* cut = mTags.AllocateTagMaybeUseReserved(true);
    QV_ASSERT(cut != nullptr);
    *cut = WJTAG{};
    cut->signature = tag->signature;
    cut->flags = tag->flags;
    cut->lun = tag->lun;
    cut->replayTag = tag->replayTag;
    cut->j1Size = tag->j1Size;
    cut->request = tag->request;
    cut->lba = tag->lba + keep;
    // Reads the old length, so it must run before the next line shortens the tag.
    cut->writeLength = tag->writeLength - keep;
    tag->writeLength = keep;
    cut->nextTag = tag->nextTag;
    tag->nextTag = cut;
    // The cut record holds the write as its own tag does, so the write's
    // capacity goes with the last of its tags to be drained.
    ClientRequest& request = *tag->request;
    ++request.j1RefCount;
    // Destroy drops one store reference for each tag it releases, so the added tag needs a
    // reference of its own.
    request.writeStore->IncRef();
    request.writeStore->IncJ1ActiveRefCount();
    ++stream->numTags;
    ++mCounters.listTags;
    ++mCounters.tags;
    ++mTags.mNumTags;
    // When the last tag is the one cut, the cut record becomes the end; otherwise SplitStream
    // would hand the remainder a lastTag that stays behind in the first part.
    if (stream->lastTag == tag) {
        stream->lastTag = cut;
    }
    return cut;
}

// Places the remainder directly ahead of the stream in the drain's own direction, so a drain
// walking on meets it next. A trans list A, B becomes A, remainder, B when A is split.
void J1TagDrainSteps::LinkRemainder(WJTAG* stream, WJTAG* remainder)
{
    // Trans drains walk toward tagLast through nextStream, bulk drains
    // toward tagFirst through prevStream.
    WJTAG* WJTAG::*const ahead = mTransIO ? &WJTAG::nextStream : &WJTAG::prevStream;
    WJTAG* WJTAG::*const behind = mTransIO ? &WJTAG::prevStream : &WJTAG::nextStream;
    WJTAG*& listEnd = mTransIO ? mList->tagLast : mList->tagFirst;
    WJTAG* beyond = stream->*ahead;
    remainder->*ahead = beyond;
    remainder->*behind = stream;
    stream->*ahead = remainder;
    if (beyond != nullptr) {
        beyond->*behind = remainder;
    }
    // Only the end the drain walks toward can change, since the remainder never goes behind the
    // stream.
    if (listEnd == stream) {
        listEnd = remainder;
    }
}

void J1TagDrainSteps::RecomputeNewestIot(WJTAG* stream)
{
    IOTracker* newest = &stream->request->iot;
    for (const WJTAG* tag = stream; tag != nullptr; tag = tag->nextTag) {
        IOTracker* iot = &tag->request->iot;
        // On equal IDs the later tag wins. TakeStream copies the result into the element's entry,
        // so it has to be renewed for both halves of a split.
        if (J1IdNewerOrEqual(iot->getID(), newest->getID())) {
            newest = iot;
        }
    }
    stream->newestIot = newest;
}

// Also checks the head tag's whole request, because a stream can be aligned while its write is
// not: with clusters of 128 sectors, a stream of 128 cut from a write of 200 fails.
bool J1TagDrainSteps::IsAligned(const WJTAG* stream) const
{
    const UINT64 cluster = ClusterSectors();
    const ClientRequest& request = *stream->request;
    return isMultiple(stream->lba, cluster) && isMultiple(request.lba, cluster) &&
           isMultiple(request.length, cluster) && isMultiple(stream->writeLength, cluster) &&
           isMultiple(stream->streamLength, cluster);
}

void J1TagDrainSteps::TraceNotCoalescing(const char* which, const WJTAG* stream, const char* otherText,
                                         const WJTAG* other) const
{
    TRACE(J1TraceVRBLShort) << "[" << callingTaskName() << "] "
                            << "J1C: Not coalescing " << which << " non-cluster-aligned tag starting at " << stream->lba
                            << " write length " << stream->writeLength << " stream length " << stream->streamLength
                            << " ClientReq lba " << stream->request->lba << " ClientReq length "
                            << stream->request->length << otherText << other->lba << " length " << other->streamLength
                            << std::endl;
}

// Decides whether `next` may join an element that already holds `current`. Each refusal for
// misalignment wakes the drain thread, as the stream left behind still needs an element of its
// own.
bool J1TagDrainSteps::MayCoalesce(PostWriteElem& pwe, const WJTAG* current, const WJTAG* next)
{
    if (!IsAligned(current)) {
        TraceNotCoalescing("current", current, " with following tag at lba ", next);
        mTags.WakeJ1TagDrainThread(mTransIO);
        // Every later current stream passed as the following one.
        IXO_ASSERT_CMP("numSets", pwe.numEntries, ==, "1", 1u);
        // The misaligned stream is the element's only entry and must stay so. A misaligned `next`
        // does not mark the element, whose entries are aligned.
        pwe.oneAtATime = true;
        return false;
    }
    if (!IsAligned(next)) {
        TraceNotCoalescing("following", next, " with current tag at lba ", current);
        mTags.WakeJ1TagDrainThread(mTransIO);
        return false;
    }
    const UINT64 cluster = ClusterSectors();
    const UINT64 start = alignDown(next->lba, cluster);
    const UINT64 end = alignUp(next->lba + next->streamLength, cluster);
    // Ranges that merely touch do not count as met: an entry covering 128 to 256 does not stop a
    // stream covering 256 to 384.
    const UINT32 met = FirstEntryMet(pwe, start, end);
    if (met == pwe.numEntries) {
        return true;
    }
    const PostWriteElem::Entry& entry = pwe.entries[met];
    TRACE(J1TraceVRBLCoalesce) << "J1C: Overlap: " << start << "-" << end << " with " << alignDown(entry.lba, cluster)
                               << "-" << alignUp(entry.lba + entry.length, cluster) << std::endl;
    if (!mTransIO) {
        mTags.WakeJ1TagDrainThread(false);
    }
    TRACE(J1TraceVRBLCoalesce) << "J1C: Range overlap" << std::endl;
    return false;
}

// Returns the lowest entry that shares a cluster with start to end, or numEntries if there is
// none, which also covers an empty element. With entries at 0-128, 256-384 and 384-512 and a range
// of 256-512, the search stops past the third, and the walk back ends at index 1.
UINT32 J1TagDrainSteps::FirstEntryMet(const PostWriteElem& pwe, UINT64 start, UINT64 end)
{
    // The entries are sorted by LBA, and each covers whole clusters that no
    // other shares (it passed these tests to join), so their ranges follow
    // one another without overlapping: of those that start before `end`
    // only the last can reach beyond `start`, and the entries met form a
    // run ending there. A search finds it, not a pass over every entry.
    const UINT64 cluster = ClusterSectors();
    const auto reaches = [&](const PostWriteElem::Entry& entry) {
        return alignUp(entry.lba + entry.length, cluster) > start;
    };
    const PostWriteElem::Entry* const begin = pwe.entries;
    const PostWriteElem::Entry* met =
        std::partition_point(begin, begin + pwe.numEntries,
                             [&](const PostWriteElem::Entry& entry) { return alignDown(entry.lba, cluster) < end; });
    if (met == begin || !reaches(met[-1])) {
        return pwe.numEntries;
    }
    --met;
    while (met != begin && reaches(met[-1])) {
        --met;
    }
    return static_cast<UINT32>(met - begin);
}

// Catches a single misaligned entry that never went through MayCoalesce because no second stream
// was tried. An element already marked is skipped.
void J1TagDrainSteps::MarkLoneUnalignedEntry(PostWriteElem& pwe)
{
    const UINT64 cluster = ClusterSectors();
    if (pwe.numEntries != 1 || pwe.oneAtATime ||
        (isMultiple(pwe.entries[0].lba, cluster) && isMultiple(pwe.entries[0].length, cluster))) {
        return;
    }
    pwe.oneAtATime = true;
    // Keeps a pointer, not a copy, so the element must live until Leave has printed it.
    mMarkedLone = &pwe;
}

void J1TagDrainSteps::TraceMarkedLone()
{
    // Printed once the list lock is released: the element's tag lines look
    // the list up under the map lock, which ranks before the list locks.
    if (mMarkedLone != nullptr) {
        TRACE(J1TraceVRBLShort) << "[" << callingTaskName() << "] "
                                << (mTransIO ? "DrainTransTagList" : "DrainBulkTagList")
                                << ": J1C: marking PWE one-at-a-time because of non-cluster-alignment: " << std::endl
                                << *mMarkedLone;
        // Cleared so that a later Enter and Leave on the same object does not print this element
        // again.
        mMarkedLone = nullptr;
    }
}
