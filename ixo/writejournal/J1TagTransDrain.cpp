// The trans drain: coalesces a LUN's undispatched trans streams, in list
// order from tagNextProcess toward tagLast, into one post-write element,
// until the element has its sectors or its sets, the list is used up, or the
// next stream cannot be written back cluster by cluster with those taken.
// Host writes set up their tags under the same list lock, so the walk does
// only the list's part under it; the capacity of the writes taken is
// released once the lock is let go.
#include <algorithm>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1TagDrainSteps.h"
#include "ixo/writejournal/J1TagList.h"

namespace {

// Below one goal unit the whole unprocessed capacity is the goal. A goal of
// 0 (nothing counted as unprocessed, though tags remain) takes the first
// stream whole rather than stopping the system.
UINT32 transSectorGoal(UINT32 unprocessed, const WJTAG* first)
{
    const UINT32 goal = J1DrainSectorGoal(unprocessed);
    if (goal != 0) {
        return goal;
    }
    return unprocessed != 0 ? unprocessed : first->streamLength;
}

// maxTransSets as the busy test reads it (never below 1), never beyond the
// element's room.
UINT32 mostTransSets() { return std::min(J1Tag::GetInstance()->EffectiveMaxTransSets(), PostWriteElem::MAX_SETS); }

// The walk waits on each stream's record and on its request, which set-up
// wrote on another processor: the next stream's request (read by the
// coalescing test, then written by the dispatch mark) and the record after
// it are fetched while this stream is taken.
void fetchAhead(const WJTAG* stream)
{
    const WJTAG* next = stream->nextStream;
    if (next != nullptr) {
        __builtin_prefetch(next->request);
        __builtin_prefetch(&next->request->drainTask, 1);
        __builtin_prefetch(next->nextStream);
    }
}

// Why the walk stops after taking `stream`; null to go on to its next stream.
const char* stopReason(const PostWriteElem& pwe, const WJTAG* stream, bool split, UINT32 found, UINT32 goal)
{
    if (split) {
        return "J1C: split the stream";
    }
    if (pwe.numEntries >= mostTransSets()) {
        return "J1C: Exceeded number of sets";
    }
    if (found >= goal) {
        return "J1C: Sufficient sectors in PWE";
    }
    if (stream->nextStream == nullptr) {
        return "J1C: Coalesced all tags";
    }
    return nullptr;
}

} // namespace

void J1TagList::DrainTransTagList(PostWriteElem& pwe, unsigned long, bool& listDrained,
                                  unsigned long& J1CapacityDrained)
{
    listDrained = false;
    J1CapacityDrained = 0;
    J1Tag& tags = *J1Tag::GetInstance();
    J1TagDrainSteps steps(*this, true);
    steps.Enter();
    if (steps.ListTags() == 0) {
        listDrained = true;
        return;
    }
    WJTAG* stream = steps.list()->tagNextProcess;
    IXO_ASSERT("pTransTagHeader->tagNextProcess", stream != nullptr);
    TRACE(J1TraceVRBLWrite) << ">>DrainTransTagList" << std::endl;
    TRACE(J1TraceVRBLCoalesce) << "J1C: Woken mNumTransTags = " << tags.mNumTransTags.load()
                               << " mUsedTransCapacity = " << tags.mUsedTransCapacity.load() << "sectors" << std::endl;
    if (J1TraceVRBMFlow.IsOn()) {
        J1TraceVRBMFlow << "Tag entry found ";
        DumpTagStream(steps.list(), stream, J1TraceVRBMFlow, true);
    }

    const UINT32 goal = transSectorGoal(steps.ListUnprocessed(), stream);
    UINT32 found = 0;
    WJTAG* const firstTaken = stream;
    for (;;) {
        IXO_ASSERT_CMP("numSectorsFound", found, <, "IdealNumSectorsToTake", goal);
        fetchAhead(stream);
        const UINT32 take = std::min(goal - found, stream->streamLength);
        const bool split = take < stream->streamLength;
        if (split) {
            steps.SplitStream(stream, take);
        }
        steps.TakeStream(pwe, stream);
        found += stream->streamLength;

        if (const char* reason = stopReason(pwe, stream, split, found, goal); reason != nullptr) {
            TRACE(J1TraceVRBLCoalesce) << reason << std::endl;
            break;
        }
        // The capacity of the streams taken is released once the lock is
        // let go: the list's unprocessed capacity still counts them, and
        // its undrained tags are what says it is used up.
        if (steps.ListTags() == 0) {
            TRACE(J1TraceVRBLFlow) << "<<DrainTransTagList - no more entries" << std::endl;
            break;
        }
        if (pwe.oneAtATime) {
            TRACE(J1TraceVRBLFlow) << "<<DrainTransTagList - one at a time" << std::endl;
            break;
        }
        TRACE(J1TraceVRBLCoalesce) << "<<DrainTransTagList tagUsed = " << J1TagCountSemCount() << std::endl;
        if (!steps.MayCoalesce(pwe, stream, stream->nextStream)) {
            break;
        }
        stream = stream->nextStream;
    }

    steps.PassTakenStreams(stream);
    pwe.firstTag = firstTaken;
    pwe.totalLength = found;
    steps.MarkLoneUnalignedEntry(pwe);
    TRACE(J1TraceVRBLCoalesce) << "J1C:tags in set = " << pwe.numEntries << " len (sectors) = " << found << std::endl;
    listDrained = steps.ListTags() == 0;
    steps.Leave();
    steps.ReleaseTakenCapacity(J1CapacityDrained);

    tags.stats.transPwes += 1;
    tags.stats.transPweEntries += pwe.numEntries;
    tags.stats.transPweTags += pwe.numTags;
    TRACE(J1TraceVRBMWrite) << pwe;
    TRACE(J1TraceVRBLWrite) << "<<DrainTransTagList " << pwe.numEntries << " tags" << std::endl;
}
