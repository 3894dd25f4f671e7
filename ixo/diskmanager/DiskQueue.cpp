// A slot's disk queue: the request record, the order in which queued
// records reach the disk, the request loop of the slot's request thread,
// completion, the disk's busy time and the queue's statistics, with the
// console command that switches reordering.
#include "ixo/diskmanager/DiskQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/MutexHold.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace DMsizesTrace("dm", "vrbm", "sizes", false);
Trace DMalignTrace("dm", "vrbm", "align", false);

namespace {

// Reordering is on unless the console turns it off; shared by all queues.
volatile bool queueReorderEnabled = true;

DiskQueue* queuesBySlot[DiskQueue::kSlotCount];

// How long a record may trail the one it overtakes, in ticks.
constexpr UINT64 kWriteOvertakeTicks = 5;
constexpr UINT64 kReadOvertakeTicks = 2;
// A synchronous request this slow is reported to the error policy.
constexpr UINT64 kSlowRequestUs = 19999999;
// How long pollBriefly looks.
constexpr UINT64 kPollUs = 150;

UINT64 distance(UINT64 a, UINT64 b) { return a > b ? a - b : b - a; }

// R was submitted at most n ticks after `ticks`; a record submitted before
// never qualifies.
bool youngerWithin(const __DiskQReqStruct* r, UINT64 ticks, UINT64 n) { return r->submitTicks - ticks <= n; }

bool reorderable(const __DiskQReqStruct* r) { return r->IsRead() || r->IsWrite(); }

bool overlaps(const __DiskQReqStruct* a, const __DiskQReqStruct* b)
{
    return a->DLBA < b->DLBA + b->size && b->DLBA < a->DLBA + a->size;
}

UINT64 positiveDifference(UINT64 now, UINT64 then) { return now > then ? now - then : 0; }

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

int queueReorderCommand(int argc, char** argv, std::ostream& out)
{
    if (argc == 1) {
        out << "Disk queue reordering is currently " << onOff(queueReorderEnabled) << std::endl;
        return 0;
    }
    if (argc != 2) {
        return 0;
    }
    if (std::strcmp(argv[1], "on") != 0 && std::strcmp(argv[1], "off") != 0) {
        out << "Unknown parameters: Usage = queueReorder [on|off]" << std::endl;
        return -1;
    }
    queueReorderEnabled = std::strcmp(argv[1], "on") == 0;
    out << "Disk queue reordering is now " << onOff(queueReorderEnabled) << std::endl;
    return 0;
}

ConsoleCommand queueReorderCmd("queueReorder",
                               "[on|off] When enabled, the disks queues are reordered to minimize head seeks",
                               queueReorderCommand, "", false);

} // namespace

__DiskQReqStruct::__DiskQReqStruct()
    : next(nullptr), prev(nullptr), command(0), flags(StatusCode::LastStatusCode), DLBA(0), size(0), buffer(nullptr),
      pieceIndex(0), pieceCount(0), submitTicks(0), sataDrvTimebase(0), retries(0), maxTimeOut(0), myCountSem(nullptr),
      myThreadID(0), ioNum(0), seqno(0), queueId(zelko::abi::DISK_QUEUE_ID_UNSPECIFIED),
      dqrs_callback(&dqrs_default_callback), timeoutNotify(nullptr)
{
}

void dqrs_default_callback(__DiskQReqStruct* pdqrs)
{
    if (pdqrs->myThreadID == 0) {
        IXO_ASSERT("pdqrs->myCountSem", pdqrs->myCountSem != nullptr);
        qvMemoryBarrier();
        // The batch's owner takes the gives of all its records.
        pdqrs->myCountSem->Give();
        return;
    }
    IXO_ASSERT("pdqrs->myCountSem == NULL", pdqrs->myCountSem == nullptr);
    vxworks_event_send(pdqrs->myThreadID, DiskQueue::kEventSingleDone);
}

DiskQueue::DiskQueue(UINT16 slot) : slot(slot), mQueueMutex(new Mutex("rDiskQLock")), completeThread{this, 0, false}
{
    const int created = vxworks_binary_init(&completeThreadExited, "completeThreadExited");
    IXO_ASSERT("completeThreadExited", created != 0);
    // Created taken: the completion thread gives it when it ends.
    vxworks_lock(completeThreadExited);
    if (slot < kSlotCount) {
        queuesBySlot[slot] = this;
    }
}

DiskQueue::~DiskQueue()
{
    if (slot < kSlotCount && queuesBySlot[slot] == this) {
        queuesBySlot[slot] = nullptr;
    }
    FreeAlignment();
    vxworks_destroy(completeThreadExited);
    delete mQueueMutex;
}

DiskQueue* DiskQueue::ForSlot(unsigned long slot) { return slot < kSlotCount ? queuesBySlot[slot] : nullptr; }

void DiskQueue::Initialize(int requestThreadId)
{
    MutexHold hold(*mQueueMutex);
    requestThread = requestThreadId;
    top = bottom = nullptr;
    length = 0;
    maxLength = 0;
    bottomSubmitTicks = 0;
    lastPoppedLBA = 0;
    prevEndLBA = 0;
    qvAtomicSet32(&inFlightIOs, 0);
    qvAtomicSet32(&ioNumCounter, 0);
    stopRequested = false;
    shuttingDown = false;
    mTotalBusyFastTicks = 0;
    mTotalBusyFastTicksAtLastSample = 0;
    mFastTicksWhenDiskLastWentBusy.reset();
    mFastTicksAtLastSample = getTimebase();
    misalignedReads = 0;
    misalignedWrites = 0;
    writesSinceFlush = 0;
    rateWindowEnd = 0;
    rateWindowSectors = 0;
    writeRateLimit = 0;
    // A bring-up that ended without stopping the queue leaves its buffers.
    FreeAlignment();
    mSectorsPerDiskSector = 0;
}

bool DiskQueue::PushToQNoWait(int readFlag, __DiskQReqStruct* pdqrs)
{
    qvAtomicSet32(&pdqrs->ioNum, qvAtomicInc32(&ioNumCounter));
    {
        MutexHold hold(*mQueueMutex);
        if (shuttingDown) {
            pdqrs->flags = StatusCode::DiskNotPresent;
            return false;
        }
        AddToQBottom(pdqrs, readFlag);
    }
    vxworks_event_send(requestThread, kEventWork);
    return true;
}

bool DiskQueue::PushToQ(int readFlag, __DiskQReqStruct* pdqrs)
{
    IXO_ASSERT("pdqrs->myThreadID", pdqrs->myThreadID != 0);
    vxworks_event_assert_all_clear();
    if (!PushToQNoWait(readFlag, pdqrs)) {
        return false;
    }
    DiskWaitScope waiting;
    vxworks_event_receive(kEventSingleDone);
    return true;
}

UINT64 DiskQueue::ReferenceLBA(const __DiskQReqStruct* e) const
{
    return e->next != nullptr ? e->next->DLBA : lastPoppedLBA;
}

// Whether R may be placed ahead of the bottom record at all. Only reads and
// writes move, and never past a flush, reset, spin-up, unmap or abort nor
// past a write whose sectors they share.
bool DiskQueue::Overtakes(const __DiskQReqStruct* r, int readFlag) const
{
    const __DiskQReqStruct* b = bottom;
    if (!reorderable(r) || !reorderable(b) || (b->IsWrite() && overlaps(r, b))) {
        return false;
    }
    const bool nearer = distance(b->DLBA, ReferenceLBA(b)) > distance(r->DLBA, ReferenceLBA(b));
    if (readFlag == 1) {
        return (b->IsWrite() || nearer) && youngerWithin(r, bottomSubmitTicks, kReadOvertakeTicks);
    }
    return b->IsWrite() && nearer && youngerWithin(r, bottomSubmitTicks, kWriteOvertakeTicks);
}

// Whether R may also pass Q, the next record towards the top of those it
// overtakes already.
bool DiskQueue::PassesNext(const __DiskQReqStruct* r, int readFlag, const __DiskQReqStruct* q) const
{
    if (!reorderable(q) || (readFlag == 0 && q->IsRead()) || (q->IsWrite() && overlaps(r, q))) {
        return false;
    }
    if (!youngerWithin(r, q->submitTicks, q->IsWrite() ? kWriteOvertakeTicks : kReadOvertakeTicks)) {
        return false;
    }
    // A read passes recent writes whatever their distances.
    return (readFlag == 1 && q->IsWrite()) || distance(q->DLBA, ReferenceLBA(q)) > distance(r->DLBA, ReferenceLBA(q));
}

void DiskQueue::InsertAhead(__DiskQReqStruct* r, int readFlag)
{
    __DiskQReqStruct* p = bottom;
    UINT32 count = 1;
    while (p->next != nullptr && PassesNext(r, readFlag, p->next)) {
        p = p->next;
        ++count;
    }
    r->next = p->next;
    r->prev = p;
    p->next = r;
    if (r->next != nullptr) {
        r->next->prev = r;
    } else {
        top = r;
    }
    prioritySkipDistances.Add(count);
}

void DiskQueue::AddToQBottom(__DiskQReqStruct* r, int readFlag)
{
    if (top != nullptr && queueReorderEnabled && Overtakes(r, readFlag)) {
        InsertAhead(r, readFlag);
    } else {
        r->next = bottom;
        if (bottom != nullptr) {
            bottom->prev = r;
        }
        bottom = r;
        bottomSubmitTicks = r->submitTicks;
        r->prev = nullptr;
    }
    if (qvAtomicGet32(&inFlightIOs) == 0 && length == 0 && !mFastTicksWhenDiskLastWentBusy.has_value()) {
        mFastTicksWhenDiskLastWentBusy = getTimebase();
    }
    ++length;
    maxLength = std::max(maxLength, static_cast<UINT32>(length));
    if (top == nullptr) {
        top = r;
        length = 1;
    }
}

__DiskQReqStruct* DiskQueue::pPopFromQ()
{
    MutexHold hold(*mQueueMutex);
    __DiskQReqStruct* r = top;
    if (r == nullptr) {
        length = 0;
        return nullptr;
    }
    top = r->prev;
    if (top != nullptr) {
        top->next = nullptr;
    }
    if (r == bottom) {
        top = bottom = nullptr;
        bottomSubmitTicks = 0;
    }
    r->prev = nullptr;
    lastPoppedLBA = r->DLBA;
    --length;
    inflightOnSubmit.Add(qvAtomicGet32(&inFlightIOs));
    qvAtomicInc32(&inFlightIOs);
    return r;
}

bool pollBriefly(const std::function<bool()>& done)
{
    const UINT64 until = getTimebase() + kPollUs * timebase_us();
    while (!done()) {
        if (getTimebase() >= until) {
            return false;
        }
        vx::taskDelay(0);
    }
    return true;
}

void takeCompletions(LightweightSemaphore& semaphore, UINT32 gives)
{
    (void)pollBriefly([&] { return qvAtomicGet32(&semaphore.mCount) == gives; });
    semaphore.Take(gives);
}

// The next request of a burst (a stripe's writes after its fill-in reads)
// usually comes within the poll.
void DiskQueue::AwaitWork()
{
    if (!pollBriefly([this] { return length != 0 || stopRequested; })) {
        vxworks_event_receive(kEventWork);
    }
}

void DiskQueue::DoRequestLoop()
{
    for (;;) {
        if (length == 0) {
            AwaitWork();
        }
        if (stopRequested) {
            break;
        }
        while (!stopRequested && length > 0) {
            __DiskQReqStruct* r = pPopFromQ();
            if (r == nullptr) {
                continue;
            }
            bool async = false;
            // The outcome is in the record; the loop only finishes it.
            (void)HandleRequest(r, true, async);
            if (!async) {
                CompleteSynchronous(r);
            }
        }
    }
    Drain();
}

void DiskQueue::CompleteSynchronous(__DiskQReqStruct* r)
{
    const UINT64 elapsedUs = ticksToUs(positiveDifference(getTimebase(), r->sataDrvTimebase));
    if (r->flags.ok() && r->retries != 0) {
        TRACE(DMTraceErrorFlow) << "DQ: Slot " << slot << " Retried Request " << static_cast<void*>(r)
                                << " succeeded after " << r->retries << " retries" << std::endl;
    }
    if (elapsedUs > kSlowRequestUs && r->flags.ok() && r->maxTimeOut <= MAX_DM_IO_TIMEOUT) {
        printf("TMO  wait_time_us: %d  pdqrs->maxTimeOut: %d  MAX_DM_IO_TIMEOUT: %d \n", static_cast<int>(elapsedUs),
               static_cast<int>(r->maxTimeOut), static_cast<int>(MAX_DM_IO_TIMEOUT));
        diskErrors().blockError(DiskErrorReporter::RECOVERED_TIMEOUT, StatusCode::Success, slot, r->DLBA, r->size,
                                static_cast<UINT32>(elapsedUs / 1000), false);
    }
    PostProcessRequest(r);
    MaybeEndBusy();
}

// Every record still queued is carried out synchronously before the loop
// returns; new records are refused from now on.
void DiskQueue::Drain()
{
    vxworks_event_clear_all();
    {
        MutexHold hold(*mQueueMutex);
        shuttingDown = true;
    }
    while (length > 0) {
        __DiskQReqStruct* r = pPopFromQ();
        if (r == nullptr) {
            continue;
        }
        TRACE(coutTrace) << "Handling request during shutdown" << std::endl;
        bool async = false;
        (void)HandleRequest(r, false, async); // the outcome is in the record
        IXO_ASSERT("!async_completion", !async);
        PostProcessRequest(r);
        MaybeEndBusy();
    }
    MutexHold hold(*mQueueMutex);
    IXO_ASSERT_CMP("length", length, ==, "0", 0);
    stopRequested = false;
}

void DiskQueue::PostProcessRequest(__DiskQReqStruct* r)
{
    const StatusCode s = r->flags;
    if (r->pieceCount == r->pieceIndex + 1 || s.value == StatusCode::DM_DeviceTimeout) {
        IXO_ASSERT("(void*)pdqrs->dqrs_callback", r->dqrs_callback != nullptr);
        r->dqrs_callback(r);
    }
    if (s.value == StatusCode::DM_DeviceTimeout) {
        MutexHold hold(*mQueueMutex);
        purgeQ();
    }
    const unsigned long preDecInFlight = qvAtomicDec32(&inFlightIOs);
    IXO_ASSERT("preDecInFlight", preDecInFlight != 0);
}

// The list is detached before the callbacks run, since a
// callback may queue again (the mutex is recursive).
void DiskQueue::purgeQ()
{
    __DiskQReqStruct* e = bottom;
    top = bottom = nullptr;
    length = 0;
    bottomSubmitTicks = 0;
    while (e != nullptr) {
        __DiskQReqStruct* towardsTop = e->next;
        e->next = e->prev = nullptr;
        e->flags = StatusCode::DM_DeviceTimeoutFlush;
        e->dqrs_callback(e);
        e = towardsTop;
    }
}

void DiskQueue::MaybeEndBusy()
{
    if (qvAtomicGet32(&inFlightIOs) != 0 || length != 0) {
        return;
    }
    MutexHold hold(*mQueueMutex);
    if (qvAtomicGet32(&inFlightIOs) == 0 && length == 0) {
        EndBusyLocked();
    }
}

void DiskQueue::EndBusyLocked()
{
    if (!mFastTicksWhenDiskLastWentBusy.has_value()) {
        return;
    }
    mTotalBusyFastTicks += positiveDifference(getTimebase(), *mFastTicksWhenDiskLastWentBusy);
    mFastTicksWhenDiskLastWentBusy.reset();
}

void DiskQueue::Shutdown()
{
    stopRequested = true;
    vxworks_event_send(requestThread, kEventWork);
    vx::taskDelay(0);
    while (stopRequested || qvAtomicGet32(&inFlightIOs) != 0) {
        vx::taskDelay(1);
    }
    {
        MutexHold hold(*mQueueMutex);
        IXO_ASSERT_CMP("length", length, ==, "0", 0);
        IXO_ASSERT_CMP("inFlightIOs", static_cast<UINT32>(qvAtomicGet32(&inFlightIOs)), ==, "0", 0u);
        IXO_ASSERT("!mFastTicksWhenDiskLastWentBusy.isValid()", !mFastTicksWhenDiskLastWentBusy.has_value());
    }
    FreeAlignment();
}

INT32 DiskQueue::GetDiskQueueDepth() const
{
    return length + static_cast<INT32>(qvAtomicGet32(const_cast<QV_ATOMIC32*>(&inFlightIOs)));
}

UINT32 DiskQueue::GetDiskQueueMaxDepth()
{
    MutexHold hold(*mQueueMutex);
    const UINT32 deepest = maxLength;
    maxLength = 0;
    return deepest;
}

void DiskQueue::GetTotalDiskBusyTiming(UINT64& total)
{
    MutexHold hold(*mQueueMutex);
    total = mTotalBusyFastTicks;
    if (mFastTicksWhenDiskLastWentBusy.has_value()) {
        total += positiveDifference(getTimebase(), *mFastTicksWhenDiskLastWentBusy);
    }
}

UINT32 DiskQueue::GetDiskBusyPercentage()
{
    UINT64 interval = 0;
    UINT64 busy = 0;
    {
        MutexHold hold(*mQueueMutex);
        const UINT64 now = getTimebase();
        interval = positiveDifference(now, mFastTicksAtLastSample);
        mFastTicksAtLastSample = now;
        const UINT64 old = mTotalBusyFastTicksAtLastSample;
        mTotalBusyFastTicksAtLastSample = mTotalBusyFastTicks;
        IXO_ASSERT_CMP("oldTotalBusyFastTicksAtLastSample", old, <=, "mTotalBusyFastTicksAtLastSample",
                       mTotalBusyFastTicksAtLastSample);
        busy = mTotalBusyFastTicks - old;
        if (mFastTicksWhenDiskLastWentBusy.has_value()) {
            busy += positiveDifference(now, *mFastTicksWhenDiskLastWentBusy);
        }
    }
    if (busy > interval) {
        return 100;
    }
    if (interval == 0) {
        return 0;
    }
    return static_cast<UINT32>(busy * 100 / interval);
}

int DiskQueue::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    struct Timing {
        const char* heading;
        PerfAccumulator* stat;
    };
    struct Count {
        const char* heading;
        DataAccumulator* data;
        LinearAccumulator* linear;
    };
    const Timing timings[] = {
        {"DiskQueue sync ReadDataSG timings:", &syncReadSGTimings},
        {"DiskQueue sync WriteDataSG timings:", &syncWriteSGTimings},
        {"DiskQueue sync FlushCache timings:", &syncFlushTimings},
        {"DiskQueue async ReadDataSG timings:", &asyncReadSGTimings},
        {"DiskQueue async WriteDataSG timings:", &asyncWriteSGTimings},
        {"DiskQueue async FlushCache timings:", &asyncFlushTimings},
    };
    const Count counts[] = {
        {"DiskQueue seek distances:", &seekDistances, nullptr},
        {"DiskQueue read sizes:", &readSizes, nullptr},
        {"DiskQueue write sizes:", &writeSizes, nullptr},
        {"DiskQueue priority skip distances:", nullptr, &prioritySkipDistances},
        {"DiskQueue size on add:", nullptr, &sizeOnAdd},
        {"Inflight (to kernel) I/Os upon submitting I/O:", nullptr, &inflightOnSubmit},
        {"Bits of LBA write alignment:", nullptr, &writeAlignmentBits},
        {"Writes between cache flushes:", nullptr, &writesBetweenFlushes},
        {"J2Manager::doSpill() I/O counts:", nullptr, &j2SpillIOCounts},
    };
    constexpr unsigned kTimingComponents = 2;
    for (const Timing& t : timings) {
        if (reset) {
            t.stat->Reset();
            continue;
        }
        os << std::endl << t.heading << std::endl;
        t.stat->Dump(os, !brief, kTimingComponents);
    }
    for (const Count& c : counts) {
        if (reset) {
            c.data != nullptr ? c.data->Reset() : c.linear->Reset();
            continue;
        }
        os << std::endl << c.heading << std::endl;
        c.data != nullptr ? c.data->Dump(os, !brief) : c.linear->Dump(os, !brief);
    }
    if (reset) {
        return 0;
    }
    os << "Total busy fast ticks: " << mTotalBusyFastTicks << std::endl;
    os << "Total busy fast ticks at last sample: " << mTotalBusyFastTicksAtLastSample << std::endl;
    os << "Fast-tick time at last sample: " << mFastTicksAtLastSample << std::endl;
    os << "Fast-tick time when disk went busy: ";
    if (mFastTicksWhenDiskLastWentBusy.has_value()) {
        os << *mFastTicksWhenDiskLastWentBusy << " (currently busy)" << std::endl;
    } else {
        os << "none (currently idle)" << std::endl;
    }
    return 0;
}
