// Tag set-up: the entry that routes a journalled write to its LUN's bulk or
// trans list, and the rules both kinds share: filling the new tag, meeting
// the pending streams, replacing or cutting a tag the write repeats, merging
// it with the streams it continues, and retiring what it replaced. This is
// the host write path: under a list lock nothing is allocated here, and no
// trace is formatted while its switch is off.
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/foundation/PerfSampling.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagList.h"

namespace {

constexpr UINT32 kHex32 = 2;
constexpr UINT32 kHex64 = 4;
// On either side of the latest bulk write, the reach within which a trans
// write counts as close to it.
constexpr UINT64 kNearBulkSectors = 4608;
constexpr UINT32 kLongSetupUs = 1000000;
// Four 576 KiB units: the most one tag holds.
constexpr UINT32 kMaxTagSectors = 4 * ((576 * 1024) / (1 << 9));

HexPrint lbaHex(UINT64 lba) { return HexPrint{lba, kHex64}; }
HexPrint countHex(UINT64 count) { return HexPrint{count, kHex32}; }

// The end is exclusive: a stream at lba 100 with streamLength 16 ends at 116, the first sector
// past it. Use it on a head only, since clearStreamFields leaves streamLength 0 in a tag that
// heads nothing.
UINT64 streamEnd(const WJTAG* stream) { return stream->lba + stream->streamLength; }
UINT64 tagEnd(const WJTAG* tag) { return tag->lba + tag->writeLength; }

// One line on `trace`, formatted only while it comes out.
template <class... Parts>
void traceLine(Trace& trace, const Parts&... parts)
{
    // The switch spares the formatting, not the arguments: those are evaluated before the call, so
    // callers should pass cheap values such as an lbaHex wrapper.
    if (trace.IsOn()) {
        (trace << ... << parts) << std::endl;
    }
}

// nextTag is left alone on purpose. mergeSetupWrite clears a former head this way while that head
// stays chained to the tags behind it.
void clearStreamFields(WJTAG* tag)
{
    tag->nextStream = nullptr;
    tag->prevStream = nullptr;
    tag->streamLength = 0;
    tag->numTags = 0;
    tag->lastTag = nullptr;
    tag->newestIot = nullptr;
}

// `to` takes head `from`'s place among the streams and in the header.
void takeListPlace(_wjtagheader* list, WJTAG* from, WJTAG* to)
{
    // The links of `from` are copied, not cleared, so the caller must clear or retire it
    // afterwards.
    to->prevStream = from->prevStream;
    to->nextStream = from->nextStream;
    if (to->prevStream != nullptr) {
        to->prevStream->nextStream = to;
    }
    if (to->nextStream != nullptr) {
        to->nextStream->prevStream = to;
    }
    // Each header pointer is tested on its own because one stream can be several of them at once;
    // in a list of one stream, tagFirst and tagLast are the same head.
    for (WJTAG** end : {&list->tagFirst, &list->tagLast, &list->tagNextProcess}) {
        if (*end == from) {
            *end = to;
        }
    }
}

// Subtracts, stopping at 0; the value held before.
UINT32 subtractClamped(std::atomic<UINT32>& counter, UINT32 amount)
{
    // A failed exchange reloads `held`, so the clamp is worked out again from the current value.
    // With 10 held and 16 to take, the counter becomes 0 instead of wrapping, and the returned 10
    // lets the caller see that it fell short.
    UINT32 held = counter.load();
    while (!counter.compare_exchange_weak(held, held >= amount ? held - amount : 0)) {}
    return held;
}

// The warning of a used-capacity counter smaller than the j1Size taken from
// it, then the kind's whole list, under its lock unless the caller holds it.
void warnNegativeCapacity(J1TagList& list, bool trans, const char* warning, bool withValues, UINT32 held, UINT32 size,
                          bool listLocked)
{
    coutTrace << warning;
    if (withValues) {
        coutTrace << held << ", " << size;
    }
    coutTrace << std::endl;
    // listFor and lockFor choose by a length in sectors, so any length of the right kind will do:
    // 1 stands for trans, one sector above the trans limit for bulk.
    const UINT32 kind = trans ? 1 : kJ1TransTagSectors + 1;
    _wjtagheader* header = list.listFor(kind);
    const UINT32 tags = trans ? list.GetNumTransTags() : list.GetNumBulkTags();
    list.DumpTagList(header, header->tagLast, list.lockFor(kind), tags, coutTrace, true, !listLocked);
}

// The last flag of both tables says that the list lock is already held, so the dump must not take
// it again. The flag before it adds the held value and the size to the first warning, which only
// the bulk text leaves room for.
constexpr J1TagList::CapacityWarnings kBulkSetupWarnings{
    "mUsedCapacity about to go negative (bulk setup): ", "Total J1 mUsedBulkCapacity about to go negative",
    "mUsedBulkCapacity about to go negative", true, true};
constexpr J1TagList::CapacityWarnings kTransSetupWarnings{"mUsedCapacity about to go negative (trans setup)",
                                                          "Total J1 mUsedTransCapacity about to go negative",
                                                          "mUsedTransCapacity about to go negative", false, true};

} // namespace

// Returns null when the LUN has no tag list; otherwise it passes on what the bulk or trans set-up
// returned. The drain thread of the same kind is woken only after that set-up has returned.
WJTAG* J1Tag::SetupTag(ClientRequest& req)
{
    traceLine(J1TraceVRBHLunGroup, ">>SetupTag: lun ", req.lun);
    J1TagList* list = GetOrCreateTagListForLUN(req.lun);
    if (list == nullptr) {
        return nullptr;
    }
    // A write of exactly kJ1TransTagSectors is still trans. listFor, lockFor and
    // releaseTagCapacity work from j1Size, so this limit must agree with theirs.
    const bool bulk = req.length > kJ1TransTagSectors;
    WJTAG* tag = nullptr;
    {
        PerfSamplerLimitForced timing(&mSetupTagPerfAccumulator, "Long J1 SetupTag, duration = ", kLongSetupUs, 0);
        unsigned long released = 0;
        if (bulk) {
            tag = list->SetupBulkTag(req, released);
        } else {
            if (closeToLatestBulk(req)) {
                ++stats.transTagsCloseToLatestBulk;
            }
            const UINT64 onProcStart = getOnProcTime(0);
            tag = list->SetupTransTag(req, released);
            mJ1SetupTransTagOnProcPerfAccumulator.Add(perfSampleUs(ticksToUs(getOnProcTime(0) - onProcStart)));
        }
        WakeJ1TagDrainThread(!bulk);
        traceLine(J1TraceVRBHLunGroup, ">>SetupTag");
    }
    return tag;
}

// The answer only feeds a statistic and does not affect where the write goes.
bool J1Tag::closeToLatestBulk(const ClientRequest& req) const
{
    if (lastBulkValid.load() == 0 || req.lun != lastBulkLun.load()) {
        return false;
    }
    const UINT64 bulkLba = lastBulkLba.load();
    // Both tests add the reach instead of subtracting it, since the unsigned difference would wrap
    // near lba 0. For a bulk write at 10000 of 2000 sectors, an 8-sector write is close from lba
    // 5384 (5384 + 4608 + 8 = 10000) up to 16608 (10000 + 4608 + 2000).
    return bulkLba <= req.lba + kNearBulkSectors + req.length &&
           req.lba <= bulkLba + kNearBulkSectors + lastBulkLength.load();
}

J1TagList::SetupWrite::SetupWrite(ClientRequest& request, bool transIO, unsigned long& released)
    : req(request), trans(transIO), lba(request.lba), length(request.length), end(request.lba + request.length),
      j1CapacityReleased(released)
{
    // The count starts at 0 whatever the caller passed in; releaseTagCapacity then adds to it for
    // a tag that this write replaces.
    j1CapacityReleased = 0;
}

// Pairs the system-wide counters of one kind with this list's own. The members refer to the live
// atomics, so changing them through the returned struct changes the real counts.
J1TagList::KindCounters J1TagList::countersOf(bool transIO)
{
    J1Tag* tags = J1Tag::GetInstance();
    if (transIO) {
        return {tags->mNumTransTags,      tags->mNumTransStreams, tags->mUnprocessedTransCapacity,
                tags->mUsedTransCapacity, mNumTransTags,          mUnprocessedTransCapacity,
                mUsedTransCapacity};
    }
    return {tags->mNumBulkTags,      tags->mNumBulkStreams, tags->mUnprocessedBulkCapacity,
            tags->mUsedBulkCapacity, mNumBulkTags,          mUnprocessedBulkCapacity,
            mUsedBulkCapacity};
}

// Run this before taking the list lock: when no ordinary record is free,
// AllocateTagMaybeUseReserved sleeps until one is. It returns false, with nothing counted or
// referenced, only when no tag could be had.
bool J1TagList::fillSetupTag(SetupWrite& write)
{
    const char* name = write.trans ? "SetupTransTag" : "SetupTag";
    traceLine(J1TraceVRBLFlow, ">>", name, " (req = ", &write.req, " LUN = ", mLun, " LBA = ", lbaHex(write.lba), " - ",
              lbaHex(write.end), " length = ", write.length, ")");
    WJTAG* tag = J1Tag::GetInstance()->AllocateTagMaybeUseReserved(false);
    if (tag == nullptr) {
        traceLine(J1TraceVRBHFlow, "<<", name);
        return false;
    }
    tag->lba = write.lba;
    tag->flags = 0;
    tag->lun = mLun;
    tag->writeLength = write.length;
    // With 512-byte sectors the limit comes to 4 * 1152 = 4608 sectors.
    IXO_ASSERT_CMP("tag->writeLength", tag->writeLength, <=, "(4 * ((576 * 1024)/(1 << (9))))", kMaxTagSectors);
    // j1Size keeps the length as first written. A later cut shortens writeLength only, so the
    // capacity given back still equals the capacity charged and the tag stays of the same kind.
    tag->j1Size = write.length;
    DataStore* store = write.req.writeStore;
    QV_ASSERT(store != nullptr);
    // Only a trim gets TagNoData. A store that merely has no blocks also gets address 0 but no
    // flag, so finishSetup still charges its size as used capacity.
    if (store->IsTrim() || store->NumBlocks() == 0) {
        tag->dataAddress = 0;
        tag->flags |= store->IsTrim() ? WJTAG::TagNoData : 0;
    } else {
        tag->dataAddress =
            static_cast<UINT32>(reinterpret_cast<uintptr_t>(DataStore::BlockAt(store->BlocksBegin()).Data()));
    }
    // Not a stream head, linked to nothing, until placed under the lock.
    clearStreamFields(tag);
    tag->nextTag = nullptr;
    tag->request = &write.req;
    // Both counts are paired with the tag's end: releaseTag drops the request's reference, and
    // releaseTagCapacity the store's active one.
    ++write.req.j1RefCount;
    store->IncJ1ActiveRefCount();
    tag->signature = WJTAG::kSignature;
    tag->replayTag = write.req.replayTag;
    write.tag = tag;
    return true;
}

// Compares the write with one pending stream. True means that the new tag already stands in that
// stream and needs no other place; false means go on, with any neighbour or overlap noted in
// `write`.
bool J1TagList::visitSetupStream(SetupWrite& write, WJTAG* stream)
{
    const char* name = write.trans ? "SetupTransTag" : "SetupTag";
    const UINT64 end = streamEnd(stream);
    // Ends are exclusive, so streams that only touch the write do not overlap it. For a write of
    // 100 - 108, a stream of 108 - 120 becomes `pre` and one of 80 - 100 becomes `post`.
    if (end <= write.lba || stream->lba >= write.end) {
        if (stream->lba == write.end) {
            traceLine(J1TraceVRBMStream, name, " pre-contiguous with ", lbaHex(stream->lba), " - ", lbaHex(end));
            write.pre = stream;
        }
        if (end == write.lba) {
            traceLine(J1TraceVRBMStream, name, " post-contiguous with ", lbaHex(stream->lba), " - ", lbaHex(end));
            write.post = stream;
        }
        return false;
    }
    traceLine(J1TraceVRBLStream, name, " (", hex(write.tag), ") ", lbaHex(write.lba), " - ", lbaHex(write.end),
              " overlaps (", hex(stream), ") ", lbaHex(stream->lba), " - ", lbaHex(end));
    // Only a write lying wholly inside the stream can repeat one of its tags; a wider one goes
    // straight to the overlap mark.
    if (stream->lba <= write.lba && write.end <= end && applySetupDuplicate(write, stream)) {
        return true;
    }
    // This mark makes setupMerges refuse, even if another stream is contiguous with the write.
    write.overlapMet = true;
    return false;
}

// Looks through the whole stream for a tag with exactly the write's range, and only then for one
// whose start or end the write covers. False leaves the stream untouched: the write spans several
// tags, falls in the middle of one, or would cut the head's start or the last tag's end.
bool J1TagList::applySetupDuplicate(SetupWrite& write, WJTAG* stream)
{
    WJTAG* const tag = write.tag;
    WJTAG* before = nullptr;
    for (WJTAG* old = stream; old != nullptr; before = old, old = old->nextTag) {
        if (old->lba != write.lba || tagEnd(old) != write.end) {
            continue;
        }
        traceLine(J1TraceVRBLStream, "SetupTag found exact match for new tag ", lbaHex(write.lba), " - ",
                  lbaHex(write.end), " replacing old tag (", hex(old), ") ");
        tag->nextTag = old->nextTag;
        if (before != nullptr) {
            before->nextTag = tag;
        }
        // Replacing the head hands the new tag the whole stream's totals. Length and tag count
        // stay as they were, since one tag stands in for another of the same range.
        if (old == stream) {
            takeListPlace(listFor(tag->j1Size), old, tag);
            tag->streamLength = old->streamLength;
            tag->numTags = old->numTags;
            // In a stream of one tag, lastTag pointed at the head itself and must follow to the
            // new tag, or it would name a freed record.
            tag->lastTag = old->lastTag == old ? tag : old->lastTag;
            tag->newestIot = &write.req.iot;
        } else {
            stream->newestIot = &write.req.iot;
            if (stream->lastTag == old) {
                stream->lastTag = tag;
            }
        }
        write.duplicate = SetupDuplicate::ExactMatch;
        // This comes after the links have been copied, because it clears the old tag and frees its
        // record. The loop has to stop here too: another taker may already own that record.
        retireReplacedTag(write, old);
        break;
    }
    // The first pass left `before` at the last tag it saw, so it must start afresh.
    before = nullptr;
    for (WJTAG* old = stream; old != nullptr && write.duplicate == SetupDuplicate::None;
         before = old, old = old->nextTag) {
        // The head is excluded: it has no `before` to link from, and its lba is the stream's
        // start. With an old tag of 100 - 116 and a write of 100 - 104, the new tag goes in front
        // and the old one becomes 104 - 116.
        if (old != stream && old->lba == write.lba && write.end < tagEnd(old)) {
            traceLine(J1TraceVRBLStream, "SetupTag found overlapping match for new tag ", lbaHex(write.lba), " - ",
                      lbaHex(write.end), " truncating start of tag (", hex(old), ")");
            before->nextTag = tag;
            tag->nextTag = old;
            old->lba += write.length;
            old->writeLength -= write.length;
            write.duplicate = SetupDuplicate::FrontCut;
        } else if (old != stream->lastTag && old->lba < write.lba && tagEnd(old) == write.end) {
            traceLine(J1TraceVRBLStream, write.trans ? "SetupTransTag" : "SetupTag",
                      " found overlapping match for new tag ", lbaHex(write.lba), " - ", lbaHex(write.end),
                      " truncating end of tag (", hex(old), ")");
            tag->nextTag = old->nextTag;
            old->nextTag = tag;
            old->writeLength -= write.length;
            write.duplicate = SetupDuplicate::BackCut;
        }
        if (write.duplicate != SetupDuplicate::None) {
            // A cut adds a tag but no sectors, so streamLength stays the same.
            ++stream->numTags;
            stream->newestIot = &write.req.iot;
        }
    }
    if (write.duplicate == SetupDuplicate::None) {
        return false;
    }
    markDuplicate(write);
    return true;
}

// Bulk tags share one flag and one count for all three cases, while trans tags record which case
// it was.
void J1TagList::markDuplicate(SetupWrite& write)
{
    J1Tag::Statistics& stats = J1Tag::GetInstance()->stats;
    if (!write.trans) {
        write.tag->flags |= WJTAG::TagDuplicate;
        ++stats.bulkDups;
        return;
    }
    switch (write.duplicate) {
    case SetupDuplicate::ExactMatch:
        write.tag->flags |= WJTAG::TagTrans1Dup;
        ++stats.trans1Dups;
        break;
    case SetupDuplicate::FrontCut:
        write.tag->flags |= WJTAG::TagTrans2Dup;
        ++stats.trans2Dups;
        break;
    case SetupDuplicate::BackCut:
        write.tag->flags |= WJTAG::TagTrans3Dup;
        ++stats.trans3Dups;
        break;
    case SetupDuplicate::None:
        break;
    }
}

// The old tag must already be out of its stream. Its capacity goes back before the tag is
// released, because releaseTagCapacity reaches the store through the tag's request, and releasing
// the tag may let go of both.
void J1TagList::retireReplacedTag(SetupWrite& write, WJTAG* replaced)
{
    clearStreamFields(replaced);
    eraseSetupIndexEntry(write, replaced);
    // Kept in a local so that dropping the store's reference does not have to go back through the
    // old tag.
    DataStore* store = replaced->request->writeStore;
    releaseTagCapacity(*replaced, write.trans ? kTransSetupWarnings : kBulkSetupWarnings, write.j1CapacityReleased);
    store->DecRef();
    J1Tag::GetInstance()->ReleaseTagWithNoExecution(replaced);
    const KindCounters counters = countersOf(write.trans);
    --J1Tag::GetInstance()->mNumTags;
    --counters.tags;
    --counters.listTags;
}

// Gives back a tag's capacity from the total, the kind's and the list's counters, and adds it to
// `released`. The counters are chosen by the tag's own j1Size.
void J1TagList::releaseTagCapacity(const WJTAG& tag, const CapacityWarnings& warnings, unsigned long& released)
{
    DataStore* store = tag.request->writeStore;
    IXO_ASSERT("store->GetJ1ActiveRefCount()", store->GetJ1ActiveRefCount() != 0);
    // While other tags still keep the store active, nothing is given back; the release that brings
    // the count to 0 returns this tag's j1Size.
    if (store->DecJ1ActiveRefCount() != 0) {
        return;
    }
    J1Tag* tags = J1Tag::GetInstance();
    const bool trans = tag.j1Size <= kJ1TransTagSectors;
    const KindCounters counters = countersOf(trans);
    const UINT32 size = tag.j1Size;
    for (std::atomic<UINT32>* unprocessed :
         {&tags->mUnprocessedCapacity, &counters.unprocessed, &counters.listUnprocessed}) {
        subtractClamped(*unprocessed, size);
    }
    // finishSetup does not charge a trim as used, so taking it off here would eat into the
    // capacity of other writes.
    if (!store->IsTrim()) {
        const std::pair<std::atomic<UINT32>*, const char*> used[] = {{&tags->mUsedCapacity, warnings.used},
                                                                     {&counters.used, warnings.kindUsed},
                                                                     {&counters.listUsed, warnings.listUsed}};
        for (const auto& [counter, warning] : used) {
            const UINT32 held = subtractClamped(*counter, size);
            if (held < size) {
                warnNegativeCapacity(*this, trans, warning, warnings.withValues && counter == &tags->mUsedCapacity,
                                     held, size, warnings.listLocked);
            }
        }
    }
    released += size;
}

// An overlap rules out merging even where a neighbour was found. mergeSetupWrite relies on this
// test, as it assumes that at least one of `post` and `pre` is set.
bool J1TagList::setupMerges(const SetupWrite& write)
{
    return !write.overlapMet && (write.post != nullptr || write.pre != nullptr);
}

// Returns the head of the resulting stream: the new tag when it only precedes `pre`, otherwise
// `post`. The number of streams changes only when the write joins two.
WJTAG* J1TagList::mergeSetupWrite(SetupWrite& write)
{
    WJTAG* const tag = write.tag;
    WJTAG* const post = write.post;
    WJTAG* const pre = write.pre;
    if (post == nullptr) {
        traceLine(J1TraceVRBLStream, "SetupTag pre-extend (", hex(pre), ") ", lbaHex(write.lba), " - ",
                  lbaHex(write.end), " + ", lbaHex(pre->lba), " - ", lbaHex(streamEnd(pre)), " = ",
                  lbaHex(UINT64{write.length} + pre->streamLength));
        // The write comes first in lba order, so its tag becomes the head. A write of 100 - 108
        // before a stream of 108 - 120 gives a length of 8 + 12 = 20 and one more tag.
        tag->streamLength = write.length + pre->streamLength;
        tag->numTags = pre->numTags + 1;
        tag->lastTag = pre->lastTag;
        tag->newestIot = &write.req.iot;
        tag->nextTag = pre;
        takeListPlace(listFor(tag->j1Size), pre, tag);
        clearStreamFields(pre);
        eraseSetupIndexEntry(write, pre);
        return tag;
    }
    if (pre == nullptr) {
        traceLine(J1TraceVRBLStream, "SetupTag post-extend (", hex(post), ") ", lbaHex(post->lba), " - ",
                  lbaHex(streamEnd(post)), " + ", countHex(write.length), " = ",
                  countHex(post->streamLength + write.length));
    } else {
        traceLine(J1TraceVRBLStream, write.trans ? "SetupTransTag" : "SetupTag", " combine streams (", hex(post), ") ",
                  lbaHex(post->lba), " - ", lbaHex(streamEnd(post)), " + ", countHex(write.length), " + (", hex(pre),
                  ") ", countHex(pre->streamLength), " = ", countHex(post->streamLength + write.length));
    }
    // The old last tag must be linked to the new one before lastTag moves on, or the chain would
    // break.
    post->lastTag->nextTag = tag;
    post->lastTag = tag;
    post->streamLength += write.length;
    ++post->numTags;
    post->newestIot = &write.req.iot;
    // The write fills the gap between two streams: 80 - 100, 100 - 108 and 108 - 120 become one of
    // 20 + 8 + 12 = 40 sectors under `post`. The totals and last tag of `pre` are read before
    // clearStreamFields wipes them, and its links are cleared only after UnhookTag has run.
    if (pre != nullptr) {
        tag->nextTag = pre;
        post->lastTag = pre->lastTag;
        post->streamLength += pre->streamLength;
        post->numTags += pre->numTags;
        UnhookTag(listFor(tag->j1Size), pre, lockFor(tag->j1Size));
        clearStreamFields(pre);
        eraseSetupIndexEntry(write, pre);
        --countersOf(write.trans).streams;
    }
    return post;
}

// The index holds trans streams by the lba of their head, so a tag that stops being a head must
// lose its entry. Bulk writes have nothing to erase.
void J1TagList::eraseSetupIndexEntry(const SetupWrite& write, const WJTAG* head)
{
    if (write.trans) {
        mStartLbaIndex.erase(head->lba);
    }
}

// Makes the new tag a stream of its own and counts that stream. It does not link the tag to its
// neighbours in the list.
void J1TagList::beginSetupStream(SetupWrite& write)
{
    WJTAG* const tag = write.tag;
    traceLine(J1TraceVRBLStream, write.trans ? "SetupTransTag" : "SetupTag", " add new tag (", hex(tag), ") ",
              lbaHex(write.lba), " - ", lbaHex(write.end));
    tag->streamLength = write.length;
    tag->numTags = 1;
    tag->lastTag = tag;
    tag->newestIot = &write.req.iot;
    tag->nextTag = nullptr;
    ++countersOf(write.trans).streams;
}

// Charges the new tag to the counters, whether it was merged, replaced another or stands alone.
// After a replacement this balances what retireReplacedTag took off.
WJTAG* J1TagList::finishSetup(SetupWrite& write)
{
    WJTAG* const tag = write.tag;
    _wjtagheader* list = listFor(tag->j1Size);
    // A drain walk starts at tagNextProcess, and DrainTransTagList asserts that it is set while
    // undrained tags remain, so a new tag must supply it when it is null.
    if (list->tagNextProcess == nullptr) {
        list->tagNextProcess = tag;
    }
    traceLine(J1TraceVRBHFlow, "<<SetupTag ", hex(tag), " tagNextProcess = ", hex(list->tagNextProcess));
    if (write.trans) {
        traceLine(J1TraceVRBHFlow, "<<SetupTag ", hex(tag), " previous = ", hex(tag->prevStream));
    }
    J1Tag* tags = J1Tag::GetInstance();
    const KindCounters counters = countersOf(write.trans);
    tags->mUnprocessedCapacity += tag->j1Size;
    counters.unprocessed += tag->j1Size;
    counters.listUnprocessed += tag->j1Size;
    // Data-less tags count as unprocessed work but take no used capacity, matching the trim test
    // in releaseTagCapacity.
    if ((tag->flags & WJTAG::TagNoData) == 0) {
        tags->mUsedCapacity += tag->j1Size;
        counters.used += tag->j1Size;
        counters.listUsed += tag->j1Size;
    }
    ++tags->mNumTags;
    ++counters.tags;
    ++counters.listTags;
    if (write.trans) {
        ++tags->stats.totalTransTagsSetUp;
    } else {
        // Remembers this write as the one that closeToLatestBulk measures later trans writes
        // against.
        tags->lastBulkLun = mLun;
        tags->lastBulkValid = 1;
        tags->lastBulkLba = write.lba;
        tags->lastBulkLength = write.length;
        ++tags->stats.totalBulkTagsSetUp;
    }
    return tag;
}
