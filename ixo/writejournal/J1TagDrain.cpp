// The journal's drain threads and their elements: "j1DrBu" and "j1DrTr"
// each fill post-write elements from the first busy LUN list of their kind
// and queue them for the write workers; the workers take them here, and
// completion releases the element's tags here. An element whose write-back
// failed comes back on a list of its own, which the workers serve first.
#include <atomic>
#include <cerrno>
#include <ostream>

#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/PeriodicDeprioritizer.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagDrain.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kDestroyPriority = 118;
// The drain threads give up the processor at most this often.
constexpr UINT64 kDeprioritizeCalls = 128;
constexpr UINT64 kDeprioritizeMs = 500;
constexpr long kDeprioritizeTimeSlice = 1;
// Sectors handed to a drain: one-at-a-time, and coalescing.
constexpr unsigned long kOneAtATimeSectors = 1;
constexpr unsigned long kCoalescingSectors = 4608;
// A drain may need a reserved record to split a stream: above this many
// allocated tags it waits for one to be freed.
constexpr UINT32 kMostTagsBeforeDrain = J1TagPoolSize - J1TagReserve;
// After this many failed write-backs of one element a user event reports
// it, and each further attempt waits a tick so that a disk that keeps
// failing does not spin the workers.
constexpr UINT32 kRewritesBeforeEvent = 4;
constexpr int kInternalErrorEvent = 104;

static_assert(sizeof(SlabPostWriteElem*) == 4, "a drain queue message is 4 bytes");

// The elements waiting to be written again, per kind ([transIO]), first
// in first out, linked through nextRewrite; and whether workers exist.
struct Rewrites {
    LockObject lock{"lJ1RewriteLock", 69};
    PostWriteElem* first[2] = {};
    PostWriteElem* last[2] = {};
    std::atomic<bool> drainsEnabled{false};
};

Rewrites& rewrites()
{
    static Rewrites* state = new Rewrites; // never destroyed: workers may run while the process exits
    return *state;
}

SlabPostWriteElem* takeRewrite(bool transIO)
{
    Rewrites& state = rewrites();
    LockObject::ExclusiveLockInstance hold(&state.lock);
    PostWriteElem*& first = state.first[transIO ? 1 : 0];
    PostWriteElem* taken = first;
    if (taken != nullptr) {
        first = taken->nextRewrite;
        if (first == nullptr) {
            state.last[transIO ? 1 : 0] = nullptr;
        }
        taken->nextRewrite = nullptr;
    }
    return static_cast<SlabPostWriteElem*>(taken);
}

// Prints the element's streams from its LUN's list of the element's kind,
// without the list lock; false when the LUN has no list.
bool printElementTags(std::ostream& os, const PostWriteElem& pwe)
{
    J1TagList* list = J1Tag::GetInstance()->FindTagListForLUN(pwe.entries[0].lun);
    if (list == nullptr || pwe.firstTag == nullptr) {
        return list != nullptr;
    }
    const UINT32 size = pwe.firstTag->j1Size;
    list->DumpTagList(list->listFor(size), pwe.firstTag, list->lockFor(size), pwe.numTags, os, true, false);
    return true;
}

// The element printer reaches the lists through this from the start.
const bool kTagPrinterSet = (PostWriteElem::SetTagPrinter(&printElementTags), true);

void reportFailedWriteBack(const PostWriteElem& pwe)
{
    const UINT32 attempts = pwe.rewrites;
    // Every failure the first times, then at each doubling.
    if (attempts <= kRewritesBeforeEvent || (attempts & (attempts - 1)) == 0) {
        J1TraceErrorFlow << "J1: write-back of PWE " << hex(&pwe) << " LUN " << pwe.entries[0].lun << " LBA "
                         << HexPrint{pwe.entries[0].lba, 4} << " failed " << attempts
                         << " times; its tags are kept and it is written again" << std::endl;
    }
    if (attempts == kRewritesBeforeEvent) {
        if (UserEventLogManager* log = systemEventLogs().userEventLog) {
            (void)log->PostEvent(kInternalErrorEvent);
        }
    }
}

// The element's tag after `tag`: the next of its stream, else the head of
// the stream beside it, the way the element's kind was drained;
// `neighbour` keeps the stream beside the last head passed.
template <typename Tag>
Tag* nextOfElement(Tag& tag, bool transIO, Tag*& neighbour)
{
    if (tag.numTags != 0) {
        neighbour = transIO ? tag.nextStream : tag.prevStream;
    }
    return tag.nextTag != nullptr ? tag.nextTag : neighbour;
}

} // namespace

PerfAccumulator J1Tag::mJ1DrainTagPerfAccumulator;
PerfAccumulator J1Tag::mJ1SetupTransTagOnProcPerfAccumulator;

void J1EnableDrainThreads() { rewrites().drainsEnabled = true; }

int J1Tag::drainThreadFn(int instance, int kind)
{
    reinterpret_cast<J1Tag*>(static_cast<uintptr_t>(instance))->DrainThreadLoop(kind != 0);
    return 0;
}

void J1Tag::DrainThreadLoop(bool transIO)
{
    WriteJournal* journal = WriteJournal::GetInstance();
    (void)getTimebase(); // the frequency the deprioritiser's interval needs
    PeriodicDeprioritizer deprioritize(kDeprioritizeCalls, kDeprioritizeMs * 1000 * timebase_us(),
                                       kJ1DrainThreadPriority, kDeprioritizeTimeSlice);
    while (!packLoaded() || !rewrites().drainsEnabled) {
        (void)vx::taskDelay(1);
    }
    MSG_Q_ID queue = transIO ? drainMsgQTrans : drainMsgQBulk;
    for (;;) {
        auto* pwe = new SlabPostWriteElem;
        IXO_ASSERT("pwe", pwe != nullptr);
        pwe->transIO = transIO;
        const StatusCode rc = journal->PostWriteRequest(*pwe, transIO);
        IXO_ASSERT_CMP("rc.value", rc.value, ==, "StatusCode::Success", StatusCode::Success);
        TRACE(J1TraceVRBHWrite) << "J1ToWriteWorkerSend " << hex(pwe) << std::endl;
        const STATUS sent =
            vx::msgQSend(queue, reinterpret_cast<const char*>(&pwe), sizeof(pwe), WAIT_FOREVER, vx::MSG_PRI_NORMAL);
        IXO_ASSERT_CMP("rc", sent, ==, "OK", OK);
        deprioritize();
    }
}

bool J1Tag::DrainTagList(PostWriteElem& pwe, bool transIO)
{
    WriteJournal* journal = WriteJournal::GetInstance();
    bool oneAtATime = j1Neighbours().AnyWriteModeSet();
    UINT32 admitted = j1Neighbours().RequestsAdmitted();
    bool timedOut = false;
    bool noneAdmitted = false;
    J1TagList* list = nullptr;
    for (;;) {
        // Cleared before the look, so a set-up after it gives again.
        (void)mWakePending[transIO ? 1 : 0].exchange(false, std::memory_order_acq_rel);
        const bool force =
            oneAtATime || instantDrain.load() != 0 || (timedOut && noneAdmitted) || journal->pendingSyncCompletion;
        list = GetBusyTagList(transIO, force);
        if (list != nullptr) {
            break;
        }
        const STATUS woken = vx::semTake(transIO ? mTransWakeSem : mBulkWakeSem, 1);
        timedOut = woken != OK;
        if (timedOut) {
            IXO_ASSERT_CMP("rc", errno, ==, "S_objLib_OBJ_TIMEOUT", vx::S_objLib_OBJ_TIMEOUT);
        }
        oneAtATime = j1Neighbours().AnyWriteModeSet();
        const UINT32 nowAdmitted = j1Neighbours().RequestsAdmitted();
        noneAdmitted = nowAdmitted == admitted;
        admitted = nowAdmitted;
    }
    pwe.oneAtATime = oneAtATime;
    const unsigned long sectors = oneAtATime ? kOneAtATimeSectors : kCoalescingSectors;
    while (numTagsAllocated() > kMostTagsBeforeDrain) {
        (void)vx::semTake(tagFreedSem, 1); // a time-out only means: look again
    }
    bool listDrained = false;
    unsigned long capacityDrained = 0;
    {
        PerfSample timing(mJ1DrainTagPerfAccumulator);
        if (transIO) {
            list->DrainTransTagList(pwe, sectors, listDrained, capacityDrained);
        } else {
            list->DrainBulkTagList(pwe, sectors, listDrained, capacityDrained);
        }
    }
    IXO_ASSERT("pwe.GetNumEntries()", pwe.GetNumEntries() != 0);
    (transIO ? transTagsDrained : bulkTagsDrained).fetch_add(pwe.numTags);
    return true;
}

void J1Tag::WaitForCoalescedPWE(SlabPostWriteElem** out, bool transIO)
{
    if (SlabPostWriteElem* again = takeRewrite(transIO)) {
        *out = again;
        return;
    }
    MSG_Q_ID queue = transIO ? drainMsgQTrans : drainMsgQBulk;
    SlabPostWriteElem* pwe = nullptr;
    const ssize_t received = vx::msgQReceive(queue, reinterpret_cast<char*>(&pwe), sizeof(pwe), WAIT_FOREVER);
    IXO_ASSERT_CMP("sizeof(msg)", received, ==, "sizeof(pwe)", static_cast<ssize_t>(sizeof(pwe)));
    *out = pwe;
}

void J1RequeueForRewrite(SlabPostWriteElem* pwe)
{
    pwe->PrepareRewrite();
    reportFailedWriteBack(*pwe);
    if (pwe->rewrites > kRewritesBeforeEvent) {
        (void)vx::taskDelay(1);
    }
    Rewrites& state = rewrites();
    const int kind = pwe->transIO ? 1 : 0;
    LockObject::ExclusiveLockInstance hold(&state.lock);
    pwe->nextRewrite = nullptr;
    (state.last[kind] != nullptr ? state.last[kind]->nextRewrite : state.first[kind]) = pwe;
    state.last[kind] = pwe;
}

bool J1Tag::HoldsAnsweredWrite(const PostWriteElem& pwe)
{
    bool answered = false;
    J1TagList* list = FindTagListForLUN(pwe.entries[0].lun);
    IXO_ASSERT("list", list != nullptr);
    list->VisitTags(pwe,
                    [&](const WJTAG& tag) { answered = answered || (tag.request->flags & ClientRequest::RESP) != 0; });
    return answered;
}

void J1Tag::RefuseWaitingWrites(const PostWriteElem& pwe)
{
    J1TagList* list = FindTagListForLUN(pwe.entries[0].lun);
    IXO_ASSERT("list", list != nullptr);
    list->VisitTags(pwe, [&](const WJTAG& tag) {
        ClientRequest& request = *tag.request;
        if ((request.flags & ClientRequest::RESP) != 0 || request.status.failed()) {
            return;
        }
        for (UINT32 i = 0; i < pwe.numEntries; ++i) {
            const PostWriteElem::Entry& entry = pwe.entries[i];
            if (tag.lba >= entry.lba && tag.lba < entry.lba + entry.length && PostWriteElem::LacksSpace(entry.status)) {
                request.status = StatusCode::OutOfSpace;
                return;
            }
        }
    });
}

void J1TagList::VisitTags(const PostWriteElem& pwe, const std::function<void(const WJTAG&)>& visit)
{
    LockObject::ExclusiveLockInstance hold(pwe.transIO ? &lTransTagListMutex : &lBulkTagListMutex);
    const WJTAG* neighbour = nullptr;
    const WJTAG* tag = pwe.firstTag;
    for (UINT32 seen = 0; tag != nullptr && seen < pwe.numTags; ++seen) {
        visit(*tag);
        tag = nextOfElement(*tag, pwe.transIO, neighbour);
    }
}

StatusCode J1Tag::Destroy(PostWriteElem& pwe)
{
    J1TagList* list = FindTagListForLUN(pwe.entries[0].lun);
    IXO_ASSERT("list", list != nullptr);
    return list->Destroy(pwe);
}

StatusCode J1TagList::Destroy(PostWriteElem& pwe)
{
    CodePathPriority priority(kDestroyPriority);
    if (pwe.firstTag == nullptr || pwe.numTags == 0) {
        return StatusCode::Success;
    }
    J1Tag* tags = J1Tag::GetInstance();
    _wjtagheader* list = pwe.transIO ? pTransTagHeader : pBulkTagHeader;
    LockObject* lock = pwe.transIO ? &lTransTagListMutex : &lBulkTagListMutex;
    WJTAG* neighbour = nullptr;
    WJTAG* tag = pwe.firstTag;
    for (UINT32 released = 0; tag != nullptr && released < pwe.numTags; ++released) {
        TRACE(J1TraceVRBHWrite) << "Destroy tag " << hex(tag) << std::endl;
        j1Neighbours().AllocBlockCheck(*tag->request);
        tag->request->writeStore->DecRef();
        WJTAG* next = nullptr;
        {
            LockObject::ExclusiveLockInstance hold(lock);
            next = nextOfElement(*tag, pwe.transIO, neighbour);
            if (tag->numTags != 0) {
                UnhookTag(list, tag, lock); // leaves the head's own links
            }
            if (pwe.transIO) {
                mStartLbaIndex.erase(tag->lba);
            }
        }
        tags->ReleaseTag(tag);
        tag = next;
    }
    TRACE(J1TraceVRBHWrite) << "<<Destroy" << std::endl;
    return StatusCode::Success;
}
