// The bulk drain: coalesces a LUN's pending bulk streams, from
// tagNextProcess toward tagFirst, into one post-write element. Bulk elements
// are large sequential write-backs, so the drain keeps them ending (and the
// following ones starting) on 576 KiB boundaries of the LBA space whenever
// the data allows.
#include <algorithm>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Trace.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagDrainSteps.h"
#include "ixo/writejournal/J1TagList.h"

namespace {

// A cut is moved down to a 576 KiB boundary only if more than this many
// sectors stay taken, so that aligning never leaves a tiny element.
constexpr UINT32 kMinAlignedCut = 65;

bool OnGoalUnit(UINT64 sectors) { return sectors % kJ1DrainGoalUnit == 0; }

// Below 576 KiB of undrained bulk data the drain still aims at 576 KiB, so
// that what is there goes out whole.
UINT32 BulkSectorGoal(UINT32 unprocessed)
{
    const UINT32 goal = J1DrainSectorGoal(unprocessed);
    return goal != 0 ? goal : kJ1DrainGoalUnit;
}

// The sectors to take from `stream` when `wanted` are still wanted: the
// part taken ends on a 576 KiB boundary when the element ends inside the
// stream and enough stays taken.
UINT32 SectorsToTake(const WJTAG* stream, UINT32 wanted, UINT32 found, UINT32 unprocessed, UINT32 goal)
{
    const UINT32 take = std::min(wanted, stream->streamLength);
    const UINT32 overspill = static_cast<UINT32>((stream->lba + take) % kJ1DrainGoalUnit);
    if (overspill == 0 || overspill >= take || wanted > stream->streamLength || take - overspill <= kMinAlignedCut) {
        return take;
    }
    TRACE(J1TraceVRBLShort) << __FILE__ << ":" << __LINE__ << " J1C: truncating for alignment: lba " << stream->lba
                            << " length " << stream->streamLength << "; numSectorsToTake " << take
                            << "; numSectorsFound " << found << "; alignmentOverspill " << overspill
                            << "; AvailableSectors " << unprocessed << "; IdealNumSectorsToTake " << goal << std::endl;
    return take - overspill;
}

// Once a stream on 576 KiB boundaries has been taken, a following one joins
// only if it keeps the element on them: it starts on one and is at least
// 576 KiB long.
bool KeepsGoalUnits(const WJTAG* current, const WJTAG* next)
{
    if (!OnGoalUnit(current->lba) || !OnGoalUnit(current->streamLength)) {
        return true;
    }
    if (OnGoalUnit(next->lba) && next->streamLength >= kJ1DrainGoalUnit) {
        return true;
    }
    TRACE(J1TraceVRBLShort) << "J1C: Not coalescing unaligned tag starting at " << next->lba << " length "
                            << next->streamLength << " with aligned tag at lba " << current->lba << " length "
                            << current->streamLength << std::endl;
    return false;
}

// One call of the bulk drain on one list.
class BulkDrain {
public:
    BulkDrain(J1TagList& tagList, PostWriteElem& pwe, unsigned long sectorLimit, unsigned long& capacityDrained)
        : mTagList(tagList), mPwe(pwe), mSectorLimit(sectorLimit), mCapacityDrained(capacityDrained)
    {
    }

    // Enters the list; false, the list left again, when it has no bulk tag.
    bool Enter()
    {
        mSteps.Enter();
        if (mSteps.ListTags() != 0) {
            return true;
        }
        mSteps.Leave();
        return false;
    }

    // Takes streams from tagNextProcess until a stop condition holds; the
    // last stream taken.
    WJTAG* Coalesce(WJTAG* first)
    {
        mUnprocessed = mTagList.GetUnprocessedBulkCapacity();
        mGoal = BulkSectorGoal(mUnprocessed);
        for (WJTAG* stream = first;; stream = stream->prevStream) {
            if (TakeAndStop(stream)) {
                return stream;
            }
        }
    }

    // Fills the element's totals and leaves the list; whether the list has
    // no undrained bulk tag left.
    bool Finish(WJTAG* first, WJTAG* last)
    {
        mTagList.pBulkTagHeader->tagNextProcess = last->prevStream;
        mPwe.firstTag = first;
        mPwe.totalLength = mFound;
        mSteps.MarkLoneUnalignedEntry(mPwe);
        TRACE(J1TraceVRBLCoalesce) << "J1C:tags in set = " << mPwe.numEntries << " len (sectors) = " << mFound
                                   << std::endl;
        if (mFound < mGoal) {
            ++mTags.stats.shortBulkPwes;
        }
        const bool drained = mSteps.ListTags() == 0;
        mSteps.Leave();
        return drained;
    }

private:
    // Takes the stream, or its first part; true when the element is done.
    bool TakeAndStop(WJTAG* stream)
    {
        const UINT32 take = SectorsToTake(stream, mGoal - mFound, mFound, mUnprocessed, mGoal);
        mFound += take;
        WJTAG* const remainder = take < stream->streamLength ? mSteps.SplitStream(stream, take) : nullptr;
        mSteps.TakeStream(mPwe, stream);
        mSteps.ReleaseTakenCapacity(mCapacityDrained);
        if (remainder != nullptr) {
            TraceSplit(stream, remainder);
            return true;
        }
        if (mPwe.oneAtATime) {
            TRACE(J1TraceVRBLFlow) << "<<DrainBulkTagList - one at a time" << std::endl;
            return true;
        }
        return Enough() || !MayFollow(stream);
    }

    // The element has its sectors or its entries, or the list is used up.
    bool Enough()
    {
        if (mFound >= mSectorLimit || mFound >= mGoal) {
            TRACE(J1TraceVRBLCoalesce) << "J1C: found the minimum sectors required" << std::endl;
            return true;
        }
        // An element holds MAX_SETS entries, whatever the setting says.
        if (mPwe.numEntries >= std::min(mTags.maxBulkSets, PostWriteElem::MAX_SETS)) {
            TRACE(J1TraceVRBLCoalesce) << "J1C: Exceeded number of sets" << std::endl;
            ++mTags.stats.notEnoughSets;
            TRACE(J1TraceVRBLShort) << __FILE__ << ":" << __LINE__ << " J1C: short PWE because of max sets"
                                    << std::endl;
            return true;
        }
        if (mSteps.ListTags() != 0 && mSteps.ListUnprocessed() != 0) {
            return false;
        }
        ++mTags.stats.earlyCoalesced;
        TRACE(J1TraceVRBLFlow) << "<<Coalesce - no more entries" << std::endl;
        TRACE(J1TraceVRBLShort) << __FILE__ << ":" << __LINE__ << " J1C: short PWE (" << mFound
                                << " sectors) because no tags remain; AvailableSectors " << mUnprocessed
                                << "; remaining capacity " << mTagList.mUsedBulkCapacity.load()
                                << "; J1CapacityDrained " << mCapacityDrained / 512 << "; IdealNumSectorsToTake "
                                << mGoal << std::endl;
        return true;
    }

    // Whether the stream before `stream` may join the element.
    bool MayFollow(const WJTAG* stream)
    {
        const WJTAG* const next = stream->prevStream;
        if (next == nullptr) {
            return false;
        }
        TRACE(J1TraceVRBLCoalesce) << "<<Coalesce tagUsed = " << J1TagCountSemCount() << std::endl;
        if (!mSteps.MayCoalesce(mPwe, stream, next)) {
            return false;
        }
        if (KeepsGoalUnits(stream, next)) {
            return true;
        }
        mTags.WakeJ1TagDrainThread(false);
        return false;
    }

    void TraceSplit(const WJTAG* stream, const WJTAG* remainder) const
    {
        TRACE(J1TraceVRBLCoalesce) << "J1C: split the stream" << std::endl;
        if (mFound >= mGoal) {
            return;
        }
        TRACE(J1TraceVRBLShort) << __FILE__ << ":" << __LINE__ << " J1C: short PWE (" << mFound
                                << " sectors) because of split: last tag lba " << stream->lba << " length "
                                << stream->streamLength << "; first PWE entry lba " << mPwe.entries[0].lba << " length "
                                << mPwe.entries[0].length << "; used bulk capacity "
                                << mTagList.mUsedBulkCapacity.load() / 512 << "; previous tag lba " << remainder->lba
                                << " length " << remainder->streamLength << std::endl;
    }

    J1TagList& mTagList;
    J1Tag& mTags = *J1Tag::GetInstance();
    J1TagDrainSteps mSteps{mTagList, false};
    PostWriteElem& mPwe;
    const unsigned long mSectorLimit;
    unsigned long& mCapacityDrained;
    UINT32 mUnprocessed = 0;
    UINT32 mGoal = 0;
    UINT32 mFound = 0;
};

void TraceFirstStream(J1TagList& tagList, const WJTAG* first)
{
    if (!J1TraceVRBMFlow.IsOn()) {
        return;
    }
    J1TraceVRBMFlow << "Tag entry found " << std::endl;
    tagList.DumpTagStream(tagList.pBulkTagHeader, first, J1TraceVRBMFlow, false);
    if (const ClientRequest* request = first->request) {
        J1TraceVRBMFlow << "DrainBulkTagList"
                        << ": lba= " << request->lba << ", length= " << request->length
                        << ", read= " << static_cast<const void*>(&request->readWindow)
                        << ", pWrite= " << static_cast<const void*>(request->writeStore)
                        << ", flags= " << request->flags << std::endl;
    }
}

} // namespace

void J1TagList::DrainBulkTagList(PostWriteElem& pwe, unsigned long sectorLimit, bool& listDrained,
                                 unsigned long& J1CapacityDrained)
{
    listDrained = false;
    J1CapacityDrained = 0;
    TRACE(J1TraceVRBLWrite) << ">>DrainBulkTagList" << std::endl;
    BulkDrain drain(*this, pwe, sectorLimit, J1CapacityDrained);
    if (!drain.Enter()) {
        listDrained = true;
        return;
    }
    const J1Tag& tags = *J1Tag::GetInstance();
    TRACE(J1TraceVRBLCoalesce) << "J1C: Woken mNumTags = " << tags.mNumTags.load()
                               << " UnprocessedCapacity = " << tags.mUnprocessedCapacity.load() << " sectors"
                               << std::endl;
    // Bulk set-up names a pending stream whenever the list holds an undrained tag.
    WJTAG* const first = pBulkTagHeader->tagNextProcess;
    QV_ASSERT(first != nullptr);
    TraceFirstStream(*this, first);
    listDrained = drain.Finish(first, drain.Coalesce(first));
    TRACE(J1TraceVRBMWrite) << pwe << std::endl;
    TRACE(J1TraceVRBLWrite) << "<<Coalesce " << pwe.numEntries << " tags" << std::endl;
}
