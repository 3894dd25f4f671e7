// The disk manager's transfers over several disks: a batch of up to six
// reads or writes started together and waited for once, reads of data held
// in several copies taken from the disk with the shortest queue, the
// write-cache flushes (one disk, a set of disks in parallel, all disks past
// the queues) and the unmap of blocks on a solid-state disk.
#include <cstdlib>
#include <ostream>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "platform/vx/taskLib.h"

namespace {

// One record per slot. ParallelDiskIO indexes the records by request and FlushSpecificDrives by
// slot, so both uses depend on this size.
constexpr unsigned long kMaxBatch = DiskManager::kSlotCount;
constexpr int kBatchStartPriority = 101;
// Starting value of the search for the shortest queue. A copy must be below it to be chosen, so a
// depth of 30000 or more never qualifies.
constexpr INT32 kNoQueueChosen = 30000;
// The slot is added to this id: slots 0 to 5 use 36 to 41.
constexpr UINT32 kFlushInjectionFirstId = 36;
// Bits above the last slot do no harm, since FlushSpecificDrives tests only the bits of existing
// slots.
constexpr UINT32 kAllSlots = 0xFFFFFFFF;
// The drive status attribute that holds the capability flags, and its flag
// of a write cache that flushes.
constexpr UINT32 kCapabilityAttribute = 3;
constexpr INT64 kWorkingFlushFlag = 0x2;

// The records and completion counter of one batch, alive for the call.
struct Batch {
    // Requests in flight point into the batch, so Wait has to run before it goes out of scope, on
    // every path that started something.
    __DiskQReqStruct records[kMaxBatch];
    LightweightSemaphore semaphore{vx::taskIdSelf()};
    // Must equal the number of completions that will give the semaphore. Too high and Wait never
    // returns; too low and the batch can vanish under a request still running.
    UINT32 started = 0;

    // Waits, marked as waiting for the disks, for every started request.
    void Wait()
    {
        DiskWaitScope waiting;
        takeCompletions(semaphore, started); // each started request's completion gives once
    }
};

UINT32 SectorsOf(const DataWindow* window) { return static_cast<UINT32>(window->GetLength() / kSectorSize); }

bool IsSuccess(StatusCode status) { return status.ok(); }

UINT64 ElapsedUs(UINT64 start) { return ticksToUs(getTimebase() - start); }

// The caller's section at a floor of urgency while a batch is started, so
// that its requests enter the queues together.
class StartPriority {
public:
    // In VxWorks a lower number is more urgent. The same mPriority is handed to the start and the
    // end call, which is why the object cannot be copied.
    StartPriority() : mPriority(kBatchStartPriority) { vxworks_code_path_priority_start(&mPriority); }
    ~StartPriority() { vxworks_code_path_priority_end(&mPriority); }
    StartPriority(const StartPriority&) = delete;
    StartPriority& operator=(const StartPriority&) = delete;

private:
    int mPriority;
};

} // namespace

// Starts all requests, runs the caller's other work, waits once, then maps each outcome into its
// request's status. The return value is the last error seen, so the single statuses tell which
// disks failed: of three reads with only the second disk not ready, the others can succeed while
// the result is DiskNotPresent.
StatusCode DiskManager::ParallelDiskIO(int op, _IORequest* requests, unsigned long count, IOTracker& iot,
                                       const std::function<void()>& meanwhile)
{
    const bool read = op == kOpRead;
    const bool meta = iot.isMeta();
    PerfAccumulator& timing = mTimings[meta ? (read ? kTimingMetaParallelRead : kTimingMetaParallelWrite)
                                            : (read ? kTimingUserParallelRead : kTimingUserParallelWrite)];
    const UINT64 start = getTimebase();
    // Checked before the records are indexed. A refused call is still added to the timing.
    if (count == 0 || count > kMaxBatch) {
        timing.Add(static_cast<UINT32>(ElapsedUs(start)));
        return StatusCode::InternalError;
    }
    Batch batch;
    StatusCode result = StatusCode::Success;
    bool anyDone = false;
    {
        StartPriority priority;
        for (unsigned long i = 0; i < count; ++i) {
            _IORequest& request = requests[i];
            __DiskQReqStruct& record = batch.records[i];
            // A request that arrives with an error is skipped and keeps its status, so callers
            // must set the status to Success for whatever they want transferred.
            if (!IsSuccess(request.status)) {
                TRACE(DMTraceVrbhFlow) << "DM: ParallelDiskIO: I/O to ld=" << request.ld << " already failed with "
                                       << request.status << std::endl;
                continue;
            }
            // A metadata write goes on even if its disk is not ready, because it is staged in the
            // journal and not sent to the disk now.
            if (!DriveIsReady(request.slot) && (read || !meta)) {
                request.status = StatusCode::DiskNotPresent;
                result = StatusCode::DiskNotPresent;
                continue;
            }
            record.myCountSem = &batch.semaphore;
            // Owned by this function and deleted in the last loop. Requests skipped above never
            // get one, which that loop recognizes by the null buffer.
            record.buffer = new DiskSGL;
            const StatusCode status =
                read ? ReadDataNoWait(request.slot, *request.window, request.lba, &record)
                     : WriteDataNoWait(request.slot, *request.window, request.lba, &record, 0, &iot);
            request.status = status;
            const bool journaled = !read && meta;
            if (journaled) {
                // Journaled at once: it never completes through the record.
                record.flags = status;
            }
            // DiskClosed is a failure whose completion still gives the semaphore, so it has to be
            // counted as started. The caller sees it as DiskNotPresent.
            if (status.value == StatusCode::DiskClosed) {
                ++batch.started;
                request.status = StatusCode::DiskNotPresent;
                result = StatusCode::DiskNotPresent;
            } else if (IsSuccess(status)) {
                // A journaled write counts as done but not as started: no completion will give for
                // it, and Wait would hang.
                batch.started += journaled ? 0 : 1;
                anyDone = true;
            } else {
                if (status.value != StatusCode::DiskNotPresent) {
                    TRACE(DMTraceErrorFlow)
                        << "DM::ParallelDiskIO: " << (read ? "READ" : "WRITE") << " operation number " << i
                        << " returned " << (status.value == StatusCode::DM_SGLTooLong ? "" : "error: ") << status
                        << std::endl;
                }
                result = status;
            }
        }
    }
    // The raised priority has ended by now and the wait has not begun, so this work overlaps the
    // transfers.
    if (meanwhile) {
        // The disks' threads that share the caller's processor take their
        // requests first: on this host a ready thread that the caller's
        // work holds off waits for the end of that work.
        vx::taskDelay(0);
        meanwhile();
    }
    // Nothing above may return once a request has started, since the records and scatter-gather
    // lists are in use until this wait is over.
    batch.Wait();
    for (unsigned long i = 0; i < count; ++i) {
        _IORequest& request = requests[i];
        __DiskQReqStruct& record = batch.records[i];
        if (record.buffer != nullptr) {
            delete static_cast<DiskSGL*>(record.buffer);
            record.buffer = nullptr;
        } else {
            TRACE(DMTraceVrbhFlow) << "Skipped a DestroyDiskScatterGatherList() call for IO number " << i << std::endl;
        }
        if (!IsSuccess(request.status)) {
            TRACE(DMTraceVrbhFlow) << "Got an error (" << request.status << ") before mapping for IO number " << i
                                   << std::endl;
            continue;
        }
        // The flags carry the status the completion left, or for a journaled write the one stored
        // when it was started. The handler's answer replaces the provisional Success from the
        // start loop.
        request.status = DiskErrorHandler(request.slot, op, request.lba, SectorsOf(request.window), record.flags);
        if (!IsSuccess(request.status)) {
            result = request.status;
            TRACE(DMTraceErrorFlow) << "Got a mapped error (" << request.status << ") for IO number " << i << std::endl;
        }
    }
    // When nothing could be started the result becomes NotExecuted, whatever the single errors
    // were: one read to a disk that is not ready gives DiskNotPresent in the request and
    // NotExecuted as the result. DM_SGLTooLong is kept, so the caller can tell that case apart.
    if (!anyDone && result.value != StatusCode::DM_SGLTooLong) {
        result = StatusCode::NotExecuted;
    }
    timing.Add(static_cast<UINT32>(ElapsedUs(start)));
    return result;
}

StatusCode DiskManager::ParallelDiskRead(_IORequest* requests, unsigned long count,
                                         const std::function<void()>& meanwhile)
{
    IOTracker iot(IOTracker::READ);
    return ParallelDiskIO(kOpRead, requests, count, iot, meanwhile);
}

StatusCode DiskManager::ParallelDiskWrite(_IORequest* requests, unsigned long count, IOTracker& iot)
{
    // In read-only mode the batch is dropped and answered with Success; the request statuses stay
    // as they came in.
    if (systemReadOnlyMode()) {
        return StatusCode::Success;
    }
    return ParallelDiskIO(kOpWrite, requests, count, iot);
}

// The copy among `count` requests whose ready disk has the shortest queue;
// an earlier copy wins a tie. Copies on disks that are not ready become
// DiskNotPresent, as does `result`. -1 when no copy qualifies.
int DiskManager::ChooseFastestCopy(_IORequest* requests, unsigned long count, StatusCode& result, const char* who,
                                   bool markCandidates)
{
    int chosen = -1;
    INT32 shortest = kNoQueueChosen;
    for (unsigned long i = 0; i < count; ++i) {
        _IORequest& request = requests[i];
        if (!IsSuccess(request.status)) {
            TRACE(DMTraceVrbhFlow) << "DM: " << who << ": I/O to ld=" << request.ld << " already failed with "
                                   << request.status << std::endl;
            continue;
        }
        // FastestDiskRead marks its candidates, so copies that are not chosen end as NotExecuted.
        // FastestParallelDiskRead must not: it copies the chosen request into a batch, and
        // ParallelDiskIO skips a request whose status is not Success.
        if (markCandidates) {
            request.status = StatusCode::NotExecuted;
        }
        if (!DriveIsReady(request.slot)) {
            request.status = StatusCode::DiskNotPresent;
            result = StatusCode::DiskNotPresent;
            continue;
        }
        const INT32 depth = mDisks[request.slot]->GetQueue()->GetDiskQueueDepth();
        // Depths 4, 2 and 2 choose the second copy: the third is not shorter and is passed over.
        if (depth >= shortest) {
            continue;
        }
        if (chosen >= 0) {
            TRACE(DMTraceVrbhFlow) << "DM: " << who << ": New disk with shortest queue is ld=" << request.ld
                                   << " with a queue length = " << depth << " prev len was = " << shortest << std::endl;
        }
        chosen = static_cast<int>(i);
        shortest = depth;
    }
    if (chosen >= 0) {
        TRACE(DMTraceVrbhFlow) << "DM: " << who << ": Disk with shortest queue is ld=" << requests[chosen].ld
                               << " with a queue length = " << shortest << std::endl;
    }
    return chosen;
}

// Reads one copy and does not fall back to another if that read fails. The copies not tried stay
// at NotExecuted or DiskNotPresent, or keep the error they came with.
StatusCode DiskManager::FastestDiskRead(_IORequest* requests, unsigned long count, IOTracker& iot)
{
    if (count == 0 || count > kMaxBatch) {
        return StatusCode::InternalError;
    }
    StatusCode result = StatusCode::NotExecuted;
    const int chosen = ChooseFastestCopy(requests, count, result, "FastestDiskRead", true);
    if (chosen < 0) {
        TRACE(DMTraceVrbhFlow) << "DM: FastestDiskRead: Unable to find a ready disk, status is " << result << std::endl;
        for (unsigned long i = 0; i < count; ++i) {
            TRACE(DMTraceVrbhFlow) << "DM: FastestDiskRead: LD " << requests[i].ld << " status is "
                                   << requests[i].status << std::endl;
        }
        // DiskNotPresent if a disk was found not ready; NotExecuted if every copy had already
        // failed when it came in.
        return result;
    }
    _IORequest& request = requests[chosen];
    request.status = ReadData(request.slot, *request.window, request.lba, iot);
    if (!IsSuccess(request.status)) {
        TRACE(DMTraceVrbhFlow) << "DM::FastestDiskRead: returned error: " << request.status << std::endl;
    }
    return request.status;
}

StatusCode DiskManager::FastestParallelDiskRead(_IORequest* requests, unsigned long total, unsigned long copies,
                                                IOTracker& iot)
{
    QV_ASSERT(copies >= 1);
    if (total == 0 || total > kMaxBatch) {
        return StatusCode::InternalError;
    }
    // Copies of the same data lie next to each other. With a total of 6 and 2 copies there are 3
    // groups, requests 0-1, 2-3 and 4-5, and 3 reads are started. The total should be a multiple
    // of copies, as a remainder is not looked at. More copies than requests gives no group, which
    // ParallelDiskIO answers with InternalError.
    const unsigned long groups = total / copies;
    _IORequest work[kMaxBatch];
    int chosen[kMaxBatch];
    StatusCode result = StatusCode::NotExecuted;
    for (unsigned long g = 0; g < groups; ++g) {
        _IORequest* group = requests + g * copies;
        chosen[g] = ChooseFastestCopy(group, copies, result, "FastestParallelDiskRead", false);
        // One group without a usable copy ends the whole call, before any read has been started.
        if (chosen[g] < 0) {
            TRACE(DMTraceVrbhFlow) << "DM: FastestParallelDiskRead: Unable to find a ready disk for request " << g
                                   << ", status is " << result << std::endl;
            for (unsigned long c = 0; c < copies; ++c) {
                TRACE(DMTraceVrbhFlow) << "DM: FastestParallelDiskRead: LD " << group[c].ld << " status is "
                                       << group[c].status << std::endl;
            }
            return result;
        }
        // A copy of the request, so the batch's outcome has to be carried back to the caller's
        // array below.
        work[g] = group[chosen[g]];
    }
    result = ParallelDiskIO(kOpRead, work, groups, iot);
    for (unsigned long g = 0; g < groups; ++g) {
        _IORequest* group = requests + g * copies;
        // Copies still at Success were not read and become NotExecuted; copies with an error of
        // their own keep it. The chosen one is marked here too, so its real outcome must be
        // written after this loop.
        for (unsigned long c = 0; c < copies; ++c) {
            if (IsSuccess(group[c].status)) {
                group[c].status = StatusCode::NotExecuted;
            }
        }
        group[chosen[g]].status = work[g].status;
    }
    if (!IsSuccess(result)) {
        TRACE(DMTraceVrbhFlow) << "DM::FastestParallelDiskRead: returned error: " << result << std::endl;
    }
    return result;
}

StatusCode DiskManager::Flush(unsigned short slot)
{
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << "Flush"
                                << " disk=" << slot << " out of range" << std::endl;
        return StatusCode::InternalError;
    }
    // Decided before the disk is touched: slot 2 asks for id 38. An injected error is returned as
    // it is, past DiskErrorHandler and the timing.
    bool injected = false;
    const StatusCode injection =
        mErrorInjection.apiErrorInject(kFlushInjectionFirstId + slot, StatusCode::DiskError, injected);
    if (injected) {
        mErrorInjection.traceAPIInjection(ErrorInjection::kApiErrorPrefix, kFlushInjectionFirstId + slot, injection);
        return injection;
    }
    const UINT64 start = getTimebase();
    const StatusCode status = mDisks[slot]->FlushWriteCacheAsync(true);
    const StatusCode handled = DiskErrorHandler(slot, kOpFlush, 0, 0, status);
    mTimings[kTimingFlush].Add(static_cast<UINT32>(ElapsedUs(start)));
    return handled;
}

// Flushes the disks in the map in parallel and waits once. The statuses array is indexed by slot
// and needs room for all slots. With map 0x5, slot 0 flushed and slot 2 not ready, statuses[0] is
// Success, while statuses[2] and the result hold the handler's answer for DiskNotPresent.
StatusCode DiskManager::FlushSpecificDrives(UINT32 slotMap, StatusCode* statuses)
{
    const UINT64 start = getTimebase();
    Batch batch;
    StatusCode result = StatusCode::LastStatusCode;
    // Taken before the first flush starts, so the recorded flush time is never later than the
    // flush itself.
    const UINT32 seconds = static_cast<UINT32>(getTimeSecond());
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        if ((slotMap & (1u << slot)) == 0) {
            continue;
        }
        __DiskQReqStruct& record = batch.records[slot];
        if (!DriveIsReady(slot)) {
            result = StatusCode::DiskNotPresent;
            record.flags = StatusCode::DiskNotPresent;
            continue;
        }
        result = mDisks[slot]->FlushWriteCacheSync(&record, &batch.semaphore);
        switch (result.value) {
        case StatusCode::Success:
            ++batch.started;
            // Goes on to the next slot instead of leaving the switch. The assignment after it
            // would overwrite the flags, which the completion may already have set.
            continue;
        case StatusCode::DM_DiskAlreadyFlushed:
        case StatusCode::DiskNotPresent:
            break;
        default:
            TRACE(DMTraceErrorFlow) << "DM::"
                                    << "FlushSpecificDrives"
                                    << " FlushWriteCacheSync returned an unknown error: " << result << std::endl;
            break;
        }
        // A flush that never started leaves its status in the record, so the loop after the wait
        // treats it like a completed one.
        record.flags = result;
    }
    batch.Wait();
    // Until here the variable only held the start status of one slot; the overall result is built
    // from the records below.
    result = StatusCode::Success;
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        __DiskQReqStruct& record = batch.records[slot];
        if ((slotMap & (1u << slot)) != 0) {
            // Slots outside the map keep what the caller put there. A disk that was already
            // flushed also ends as Success, as nothing below changes it.
            statuses[slot] = StatusCode::Success;
        }
        switch (record.flags.value) {
        case StatusCode::Success:
            RecordFlush(slot, record.submitTicks, seconds);
            break;
        // The loop visits every slot, those outside the map included. These two values mean that
        // no flush ran for the record, so the flush times must not move.
        case StatusCode::LastStatusCode:
        case StatusCode::DM_DiskAlreadyFlushed:
            break;
        default:
            record.flags = DiskErrorHandler(slot, kOpFlush, 0, 0, record.flags);
            statuses[slot] = record.flags;
            // When several disks fail, the result is that of the highest slot.
            result = record.flags;
            break;
        }
    }
    mTimings[kTimingFlush].Add(static_cast<UINT32>(ElapsedUs(start)));
    return result;
}

// The flush's issue tick is what the next flush compares the last write
// with: a write issued later makes it flush again.
void DiskManager::RecordFlush(unsigned short slot, UINT64 issueTicks, UINT32 seconds)
{
    DiskObject* disk = mDisks[slot];
    disk->SetLastFlushTime(seconds);
    ReentrantLockObject::LockInstance hold(disk->GetObjectLock());
    // The issue tick matters, not the end: with a flush issued at 100 and finished at 150, a write
    // at 120 may not be covered. Recording 150 would hide that write from the next flush.
    disk->SetLastFlushTicks(issueTicks);
}

StatusCode DiskManager::FlushOneDrive(unsigned short slot)
{
    // Sized for all slots, since FlushSpecificDrives indexes by slot even when the map has a
    // single bit.
    StatusCode flushStatus[kSlotCount];
    for (StatusCode& status : flushStatus) {
        status = StatusCode::LastStatusCode;
    }
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << "FlushOneDrive"
                                << " disk=" << slot << " out of range" << std::endl;
        return StatusCode::InternalError;
    }
    const StatusCode result = FlushSpecificDrives(1u << slot, flushStatus);
    // With one bit in the map the result can only come from this slot, so the two must agree.
    IXO_ASSERT("flushStatus[dn].value", result.value == flushStatus[slot].value);
    return result;
}

StatusCode DiskManager::FlushAllDrives()
{
    StatusCode statuses[kSlotCount];
    for (StatusCode& status : statuses) {
        status = StatusCode::LastStatusCode;
    }
    // Every slot is asked for, so a slot without a ready disk goes through the error path and
    // shows in the result. The single statuses are not passed on.
    return FlushSpecificDrives(kAllSlots, statuses);
}

void DiskManager::FlushAllDisksBypassQueue()
{
    if (!mPackLoaded) {
        return;
    }
    // Tests for an initialized disk and not for the ready bit, so a disk that was started but is
    // not marked ready is flushed too.
    for (DiskObject* disk : mDisks) {
        if (disk != nullptr && disk->IsInitialized()) {
            // Each disk on its own: one failing must not stop the others.
            (void)disk->FlushWriteCacheAsync(false);
        }
    }
}

// Returns without waiting for the flush, so the caller must keep the record alive until its
// completion.
StatusCode DiskManager::FlushCacheNoWait(unsigned short slot, __DiskQReqStruct* rp)
{
    if (slot >= kSlotCount) {
        TRACE(DMTraceErrorFlow) << "FlushCacheNoWait"
                                << " disk=" << slot << " out of range" << std::endl;
        return StatusCode::InternalError;
    }
    return mDisks[slot]->FlushCacheNoWait(rp);
}

StatusCode DiskManager::FlushCacheAsync(AIOReq* req)
{
    // The record lies inside the request, so the request has to outlive the flush. It must arrive
    // without a buffer.
    IXO_ASSERT("req->dm_aior_dn < 6", req->dm_aior_dn < kSlotCount);
    IXO_ASSERT("req->dm_aior_pdqrs.buffer == NULL", req->dm_aior_pdqrs.buffer == nullptr);
    return FlushCacheNoWait(req->dm_aior_dn, &req->dm_aior_pdqrs);
}

// Any doubt answers false: a disk that is not ready, a status that cannot be read, or an attribute
// the disk does not support.
bool DiskManager::isDiskCacheFlushable(unsigned short slot)
{
    if (!DriveIsReady(slot)) {
        return false;
    }
    DiskAttributeTable table{};
    if (DiskInterface::GetInstance().diskStatus(slot, table, 0) != zelko::abi::DISK_OK) {
        return false;
    }
    // The attribute's value counts only if bit 3 (0x8) of the supported mask is set. A value of
    // 0x6 then has the 0x2 flag and gives true; 0x4 gives false.
    return (table.supportedAttributes & (1u << kCapabilityAttribute)) != 0 &&
           (INT64(table.attributes[kCapabilityAttribute].value) & kWorkingFlushFlag) != 0;
}

StatusCode DiskManager::unmapBlocks(unsigned short, UINT64, UINT32) const { return StatusCode::Success; }

// Goes straight to the disk interface, which receives only the low 16 bits of the flags. Nothing
// is returned, so an answer other than 0 shows only in the trace.
void DiskManager::unmapBlocksBypassQueue(unsigned short slot, UINT64 lba, UINT32 sectors, UINT32 flags) const
{
    const UINT32 answer = DiskInterface::GetInstance().freeBlocks(slot, lba, sectors, static_cast<UINT16>(flags));
    if (answer != 0) {
        TRACE(coutTrace) << "ERROR: unmapBlocksBypassQueue on disk " << slot << ", LBA = " << lba
                         << ", length = " << sectors << ", returns " << answer << std::endl;
    }
}

int DiskManager::UnmapCommand(int argc, char** argv, std::ostream& out)
{
    // The command name counts as the first argument: "unmap 2 1024 8" gives 4 and flags of 0, and
    // a fifth argument sets the flags. Numbers are read as decimal.
    if (argc != 4 && argc != 5) {
        out << "unmap: incorrect number of parameters" << std::endl;
        out << "Usage: unmap <slot> <start LBA> <length> [flags]" << std::endl;
        return -1;
    }
    const auto number = [](const char* text) { return strtoull(text, nullptr, 10); };
    const UINT32 flags = argc == 5 ? static_cast<UINT32>(number(argv[4])) : 0;
    GetInstance()->unmapBlocksBypassQueue(static_cast<unsigned short>(number(argv[1])), number(argv[2]),
                                          static_cast<UINT32>(number(argv[3])), flags);
    // Zero means that the command was understood; a refusal by the disk is only traced.
    return 0;
}

namespace {

ConsoleCommand unmapConsoleCommand("unmap", "UNMAP / TRIM from an SSD", DiskManager::UnmapCommand, "", false);

} // namespace
