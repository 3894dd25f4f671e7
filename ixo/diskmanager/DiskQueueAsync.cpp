// The asynchronous side of a disk queue: sequence numbers and the map of
// I/Os the kernel holds, the slot's completion thread that matches the
// kernel's completion messages to them, the reaction to an overdue I/O, the
// failing of a removed disk's I/O, and the classification of every kernel
// disk code into the record's status.
#include <cstdio>
#include <ostream>
#include <string>

#include "abi/diskRawPacket.h"
#include "ixo/diskmanager/DiskCompletionQueues.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/MutexHold.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wvLib.h"

using zelko::abi::DiskIOCompleteMessage;

namespace {

constexpr int kCompleteThreadPriority = 102;
constexpr int kReceiveTimeoutSeconds = 2;
constexpr int kTimeoutErrno = (61 << 16) | 4;
static_assert(kTimeoutErrno == vx::S_objLib_OBJ_TIMEOUT);
constexpr UINT64 kLongIoMicroseconds = 999999;
constexpr int kChannelFailureUserEvent = 211;
constexpr UINT32 kLongReadEvent = 0x84;
constexpr UINT32 kLongWriteEvent = 0x85;
constexpr UINT32 kLongFlushEvent = 0x86;

// The statistic, trace text and viewer event of a long asynchronous transfer.
struct AsyncTiming {
    PerfAccumulator* accumulator;
    const char* traceText;
    const char* eventFormat;
    UINT32 eventId;
};

[[noreturn]] void Fatal(const char* text)
{
    IXO_ASSERT(text, false);
    abort();
}

} // namespace

DiskIOSeqno DiskQueue::GetNewIOSeqno(__DiskQReqStruct* pdqrs)
{
    MutexHold hold(*mQueueMutex);
    if (qvAtomicGet32(&inFlightIOs) > kMaxAsyncInFlight || shuttingDown || stopRequested) {
        pdqrs->seqno = 0;
        return 0;
    }
    const DiskIOSeqno s = qvAtomicInc64(&next_IO_seqno);
    pdqrs->seqno = s;
    const auto r = submittedIOs.emplace(SubmittedIOId{pdqrs->queueId, s},
                                        SubmittedIO{this, pdqrs, zelko::abi::DISK_IO_PENDING, getTimebase()});
    IXO_ASSERT("r.second", r.second);
    return s;
}

void DiskQueue::AsyncIOMessage(DiskQueueId queueId, DiskIOSeqno seqno, DiskInterfaceReturnCode code)
{
    HandleAsyncIOMessage(queueId, seqno, code);
    RunDeferredPowerCycle();
}

void DiskQueue::HandleAsyncIOMessage(DiskQueueId queueId, DiskIOSeqno seqno, DiskInterfaceReturnCode code)
{
    MutexHold hold(*mQueueMutex);
    const auto it = submittedIOs.find(SubmittedIOId{queueId, seqno});
    if (it == submittedIOs.end()) {
        TRACE(DMTraceInfoAll) << CallerTask{} << "Discarding I/O message for slot " << slot << " queue " << queueId
                              << " seqno " << seqno << " code " << code << "; disk must have been recently removed"
                              << std::endl;
    } else if (code == zelko::abi::DISK_IO_TIMEOUT_NOTIFY) {
        TRACE(DMTraceErrorFlow) << CallerTask{} << "Async I/O timeout for slot " << slot << " queue " << queueId
                                << " seqno " << seqno << std::endl;
        const __DiskQReqStruct* request = it->second.request;
        if (request->timeoutNotify != nullptr) {
            request->timeoutNotify(request);
        } else {
            defaultTimeoutNotify(request);
        }
    } else {
        it->second.complete(code);
        submittedIOs.erase(it);
    }
}

void DiskQueue::SubmittedIO::complete(DiskInterfaceReturnCode c)
{
    IXO_ASSERT_CMP("sio_status", sio_status, ==, "DISK_IO_PENDING", zelko::abi::DISK_IO_PENDING);
    IXO_ASSERT_CMP("c", c, !=, "DISK_IO_PENDING", zelko::abi::DISK_IO_PENDING);
    sio_status = c;
    const UINT64 now = getTimebase();
    const UINT64 us = now > submitTime ? ticksToUs(now - submitTime) : 0;
    queue->RecordAsyncTiming(request, c, us);
    queue->DiskErrHandler(request, static_cast<INT32>(c));
    queue->PostProcessRequest(request);
    if (qvAtomicGet32(&queue->inFlightIOs) == 0 && queue->length == 0 && queue->mFastTicksWhenDiskLastWentBusy) {
        queue->EndBusyLocked();
    }
}

void DiskQueue::RecordAsyncTiming(const __DiskQReqStruct* r, DiskInterfaceReturnCode c, UINT64 us)
{
    AsyncTiming timing{};
    switch (r->command) {
    case __DiskQReqStruct::READ_SGL:
        timing = {&asyncReadSGTimings, "Long DiskQueue ReadSGL: drive ", "Long DiskQueue ReadSGL (%llu us)",
                  kLongReadEvent};
        break;
    case __DiskQReqStruct::WRITE_SGL:
        timing = {&asyncWriteSGTimings, "Long DiskQueue WriteSGL: drive ", "Long DiskQueue WriteSGL (%llu us)",
                  kLongWriteEvent};
        break;
    case __DiskQReqStruct::FLUSH:
        timing = {&asyncFlushTimings, "Long DiskQueue FlushCache: drive ", "Long DiskQueue FlushCache (%llu us)",
                  kLongFlushEvent};
        break;
    default:
        return;
    }
    timing.accumulator->Add(static_cast<UINT32>(us));
    if (us <= kLongIoMicroseconds) {
        return;
    }
    TRACE(DMTraceInfoAll) << CallerTask{} << timing.traceText << slot << " LBA " << HexPrint{r->DLBA, 4} << " length "
                          << HexPrint{r->size, 2} << " queueId " << r->queueId << " seqno " << r->seqno
                          << " DiskInterfaceReturnCode " << c << " took " << us << "us" << std::endl;
    char text[64];
    const int n = snprintf(text, sizeof text, timing.eventFormat, static_cast<unsigned long long>(us));
    (void)vx::wvEvent(timing.eventId, text, static_cast<size_t>(n)); // the viewer's event is a notice
}

void DiskQueue::defaultTimeoutNotify(const __DiskQReqStruct* pdqrs)
{
    TRACE(DMTraceErrorFlow) << CallerTask{} << "Power-cycling slot " << slot
                            << " because of timeout on async I/O with queue ID " << pdqrs->queueId << " seqno "
                            << pdqrs->seqno << std::endl;
    PowerCycleSlot();
}

// The power cycle waits until the power manager takes the message; done
// with the queue mutex held, it would keep the slot's request thread and
// the removal path waiting on the mutex meanwhile. A caller that holds the
// mutex leaves it to run once the mutex is let go.
void DiskQueue::PowerCycleSlot()
{
    if (mQueueMutex->GetOwner() == vx::taskIdSelf()) {
        powerCyclePending.store(true);
        return;
    }
    DiskPowerManager::GetInstance()->SlotPowerCycleAsync(slot);
}

void DiskQueue::RunDeferredPowerCycle()
{
    if (mQueueMutex->GetOwner() != vx::taskIdSelf() && powerCyclePending.exchange(false)) {
        DiskPowerManager::GetInstance()->SlotPowerCycleAsync(slot);
    }
}

void DiskQueue::RemoveAsyncIOs()
{
    FailSubmittedIOs();
    RunDeferredPowerCycle();
}

void DiskQueue::FailSubmittedIOs()
{
    MutexHold hold(*mQueueMutex);
    while (!submittedIOs.empty()) {
        const auto it = submittedIOs.begin();
        TRACE(DMTraceInfoAll) << CallerTask{} << "Completing pending I/O for slot " << slot << " "
                              << "queue " << it->first.queueId << " seqno " << it->first.seqno
                              << " with DiskNotPresent following disk removal" << std::endl;
        it->second.complete(zelko::abi::DISK_ERROR_DISK_NOT_PRESENT);
        submittedIOs.erase(it);
    }
}

void DiskQueue::ChannelFailed(__DiskQReqStruct* pdqrs, UINT32 ioNum)
{
    TRACE(DMTraceErrorFlow) << "DQ " << slot << ": driver reports channel_failed, ioNum =" << ioNum << std::endl;
    diskErrors().blockError(DiskErrorReporter::SLOT_POWER_CYCLED, StatusCode::DM_DeviceTimeout, slot, pdqrs->DLBA,
                            pdqrs->size, 0, false);
    if (EventLogManager* log = systemEventLogs().eventLog) {
        std::ostringstream text;
        text << "DQ::DiskErrHandler: SATA driver reports disk " << slot << ":  channel_failed on ioNum=" << ioNum
             << ", doing power cycle";
        log->PostEvent(text);
    }
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
        (void)log->PostEvent(kChannelFailureUserEvent, &args); // posting only queues the event
    }
    PowerCycleSlot();
    pdqrs->flags = StatusCode::DiskNotPresent;
}

void DiskQueue::DiskErrHandler(__DiskQReqStruct* pdqrs, INT32 code)
{
    using namespace zelko::abi;
    const UINT32 ioNum = qvAtomicGet32(&pdqrs->ioNum);
    switch (code) {
    case DISK_OK:
        if (pdqrs->retries == 0) {
            pdqrs->flags = StatusCode::Success;
        } else {
            pdqrs->flags = StatusCode::DM_RecoveredError;
            TRACE(DMTraceErrorFlow) << "DQ " << slot << ": Request succeeded on ioNum=" << ioNum << " with retries "
                                    << pdqrs->retries << std::endl;
        }
        return;
    case DISK_ERROR_CHANNEL_MEDIA:
        pdqrs->flags = StatusCode::DM_MediaError;
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": driver reports MediaError on ioNum=" << ioNum << std::endl;
        return;
    case DISK_ERROR_CHANNEL_FAILED:
        ChannelFailed(pdqrs, ioNum);
        return;
    case DISK_ERROR_CHANNEL_RECOVERED:
        pdqrs->flags = StatusCode::DM_RecoveredChannel;
        return;
    case DISK_ERROR_CHANNEL_TIMEOUT:
        pdqrs->flags = StatusCode::DM_DeviceTimeout;
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": driver reports Channel_timeout on ioNum=" << ioNum
                                << ", Returning DeviceTimeout " << std::endl;
        return;
    case DISK_ERROR_ACCESS_TIMEOUT:
        pdqrs->flags = StatusCode::DM_DeviceTimeout;
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": driver reports Access_timeout on ioNum=" << ioNum
                                << ", Returning DeviceTimeout " << std::endl;
        return;
    case DISK_ERROR_DISK_NOT_PRESENT:
        pdqrs->flags = StatusCode::DiskNotPresent;
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": Driver returns : Disk Not Present  on ioNum=" << ioNum
                                << std::endl;
        return;
    case DISK_ERROR_DISK_RECOVERED:
        pdqrs->flags = StatusCode::DM_RecoveredError;
        return;
    case DISK_ERROR_ADAPTER:
        TRACE(DMTraceErrorFlow) << slot << ": Adapter Error returned, Rebooting IXO -1 " << std::endl;
        Fatal("DISK_ERROR_ADAPTER");
    case DISK_ERROR_COMMAND_BAD_PARAMS:
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": Driver returns : Command Bad Params on ioNum=" << ioNum
                                << std::endl;
        Fatal("DISK_ERROR_COMMAND_BAD_PARAMS");
    case DISK_ERROR_COMMAND_BAD_LBA_ADDRESS:
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": Driver returns : Command Bad LBA Address on ioNum=" << ioNum
                                << std::endl;
        Fatal("DISK_ERROR_COMMAND_BAD_LBA_ADDRESS");
    case DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT:
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": Driver returns : Command Bad Buffer Alignment on ioNum=" << ioNum
                                << std::endl;
        Fatal("DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT");
    case DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS:
        pdqrs->flags = StatusCode::DM_BadVirtAddress;
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": Driver returns : Command Bad Buffer Address on ioNum=" << ioNum
                                << std::endl;
        return;
    case DISK_ERROR_DISK_START_FAILED:
        pdqrs->flags = StatusCode::DM_DriveStartFailure;
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": driver reports disk start failure on ioNum=" << ioNum
                                << " Returning DeviceTimeout " << std::endl;
        return;
    case DISK_IO_PENDING:
        TRACE(DMTraceErrorFlow) << CallerTask{} << slot << ": "
                                << "DiskErrHandler"
                                << " illegally called for still-pending I/O" << std::endl;
        Fatal("DISK_IO_PENDING");
    case DISK_IO_TIMEOUT_NOTIFY:
        TRACE(DMTraceErrorFlow) << CallerTask{} << slot << ": "
                                << "DiskErrHandler"
                                << " illegally called for timeout notification" << std::endl;
        Fatal("DISK_IO_TIMEOUT_NOTIFY");
    default:
        if (pdqrs->flags.ok()) {
            pdqrs->flags = StatusCode::MediaError;
        }
        TRACE(DMTraceErrorFlow) << "DQ " << slot << ": UNKNOWN ERROR =" << code
                                << ", DLBA = " << HexPrint{pdqrs->DLBA, 4} << ", command = " << unsigned(pdqrs->command)
                                << ", size = " << pdqrs->size << ", pdqrs->flags = " << pdqrs->flags
                                << " ioNum=" << ioNum << std::endl;
        return;
    }
}

void DiskQueue::LoadDiskPack()
{
    completeThread.exitRequested = false;
    completeThread.createThread();
}

void DiskQueue::UnloadDiskPack()
{
    completeThread.exitRequested = true;
    // Handed over by the completion thread as it ends; waits without limit,
    // so it cannot fail.
    (void)vx::semTake(completeThreadExited, WAIT_FOREVER);
    vx::taskDelay(2);
    completeThread.tid = 0;
}

void DiskQueue::CompleteThread::createThread()
{
    char name[16];
    snprintf(name, sizeof name, "tDQCmp%u", unsigned(queue->slot));
    const int failed =
        vxworks_thread_create(&tid, name, reinterpret_cast<FUNCPTR>(completeThreadFunc),
                              static_cast<int>(reinterpret_cast<intptr_t>(this)), kCompleteThreadPriority);
    IXO_ASSERT("vxworks_thread_create(tDQCmp) == 0", failed == 0);
}

void DiskQueue::CompleteThread::mainLoop()
{
    const UINT16 slot = queue->slot;
    // A thread left at its creation priority, or on any core, still completes.
    (void)vxworks_task_priority_set(0, kCompleteThreadPriority);
    (void)vxworks_bind_thread(vx::taskIdSelf(), kSlotCores[slot]);
    const int timeout = kReceiveTimeoutSeconds * vx::sysClkRateGet();
    for (;;) {
        DiskIOCompleteMessage completeMsg{};
        const ssize_t bytesReceived = vx::msgQReceive(
            diskcompletion::DiskIOCompleteQ[slot], reinterpret_cast<char*>(&completeMsg), sizeof completeMsg, timeout);
        if (bytesReceived >= 0) {
            IXO_ASSERT_CMP("bytesReceived", bytesReceived, ==, "sizeof(completeMsg)",
                           static_cast<ssize_t>(sizeof completeMsg));
            IXO_ASSERT_CMP("completeMsg.dicm_status", completeMsg.dicm_status, !=, "DISK_IO_PENDING",
                           zelko::abi::DISK_IO_PENDING);
            IXO_ASSERT_CMP("completeMsg.dicm_seqno", UINT64(completeMsg.dicm_seqno), !=, "0", 0u);
            queue->AsyncIOMessage(static_cast<DiskQueueId>(completeMsg.dicm_queueId), completeMsg.dicm_seqno,
                                  static_cast<DiskInterfaceReturnCode>(completeMsg.dicm_status));
            // The slot's request thread shares the core and sends the next
            // message: with none waiting it gets the core for its next
            // request first, rather than wait while this thread spins for
            // the message it is to send.
            if (vx::msgQNumMsgs(diskcompletion::DiskIOCompleteQ[slot]) == 0) {
                (void)vx::taskDelay(0);
            }
            continue;
        }
        IXO_ASSERT_CMP("errno", errno, ==, "((61 << 16) | 4)", kTimeoutErrno);
        if (exitRequested) {
            // Hands the end over to UnloadDiskPack; a give cannot fail on a
            // semaphore that lives as long as the queue.
            (void)vx::semGive(queue->completeThreadExited);
            return;
        }
    }
}

int completeThreadFunc(int arg)
{
    reinterpret_cast<DiskQueue::CompleteThread*>(static_cast<intptr_t>(arg))->mainLoop();
    return 0;
}
