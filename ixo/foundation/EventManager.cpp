// The event bus: one queue, thread and handler list per event kind, and
// deferred events on one-shot timers.
#include "ixo/foundation/EventManager.h"

#include <cerrno>
#include <cstdint>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/timerLib.h"

namespace {

Trace EventVRBLFlow("event", "vrbl", "flow", true);
Trace EventVRBMFlow("event", "vrbm", "flow", false);

struct EventThreadInfo {
    const char* name;
    int stackSize;
};

constexpr EventThreadInfo kEventThreads[MAX_EVENT_TYPES] = {
    {"eHotplugDisk", 204800}, {"eRebuild", 65536},  {"eDUDWMark", 65536},  {"ePhyExpung", 65536}, {"eLogExpung", 65536},
    {"eDISRepair", 65536},    {"eEPMDefer", 65536}, {"eSysMgr", 65536},    {"eQAInsertD", 65536}, {"eQARemoveD", 65536},
    {"eELMPost", 65536},      {"eCalendar", 65536}, {"eEPMGlobal", 65536}, {"eHAMOp", 65536},     {"eSPMMOp", 65536},
};

constexpr int kDeferredSignal = 14;

const char* ThreadName() { return vx::taskName(vx::taskIdSelf()); }

// Called on the expiring timer's own task, which may delete its timer.
void DeletePosixTimer(int timerId)
{
    int rc = vx::timer_delete(timerId);
    IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
}

int ArmOnce(int timerId, time_t seconds, long nanoseconds)
{
    itimerspec when{};
    when.it_value.tv_sec = seconds;
    when.it_value.tv_nsec = nanoseconds;
    return vx::timer_settime(timerId, 0, &when, nullptr);
}

void FireDeferred(vx::timer_t timerId, _Vx_usr_arg_t record)
{
    EventManager::FireDeferredEvent(timerId, static_cast<int>(record));
}

} // namespace

EventManager* EventManager::GetInstance()
{
    // Never destroyed: the event threads run until the process ends.
    static EventManager* instance = new EventManager;
    return instance;
}

bool EventManager::Initialize()
{
    if (mHandlers[0] != nullptr) {
        return true;
    }
    for (UINT32 kind = 0; kind < MAX_EVENT_TYPES; ++kind) {
        mHandlers[kind] = new EventHandlerList(static_cast<EVENT_TYPE>(kind));
        mQueues[kind] = vx::msgQCreate(kQueueDepth, kQueueMessageBytes, vx::MSG_Q_PRIORITY);
        // Without its thread a kind's queue fills, and its events count as dropped.
        (void)vxworks_thread_create_custom(&mThreadIds[kind], kEventThreads[kind].name,
                                           reinterpret_cast<FUNCPTR>(EventThreadFunction), static_cast<int>(kind),
                                           kEventThreadPriority, kEventThreads[kind].stackSize);
    }
    return true;
}

void EventManager::EnableEventHandling() { mHandlingEnabled = true; }

void EventManager::DisableEventHandling() { mHandlingEnabled = false; }

UINT16 EventManager::AddHandlerStart(EVENT_TYPE kind, void* context, Handler handler)
{
    return mHandlers[kind]->AddHandlerStart(context, handler);
}

UINT16 EventManager::AddHandlerEnd(EVENT_TYPE kind, void* context, Handler handler)
{
    return mHandlers[kind]->AddHandlerEnd(context, handler);
}

int EventManager::Send(EVENT_TYPE kind, unsigned long data)
{
    UINT32 word = static_cast<UINT32>(data);
    if (vx::msgQSend(mQueues[kind], reinterpret_cast<const char*>(&word), sizeof word, NO_WAIT, vx::MSG_PRI_NORMAL) ==
        OK) {
        return 0;
    }
    return errno;
}

// A full event-log queue is expected while the log cannot keep up, so those
// drops are counted without a trace line.
void EventManager::CountDrop(EVENT_TYPE kind, int error)
{
    mDropped[kind].fetch_add(1);
    if (error == vx::S_objLib_OBJ_UNAVAILABLE && kind == ELM_POST_EVENT) {
        return;
    }
    tracef(EventVRBLFlow, "[%s] NewEvent: rc 0x%08x on msgQSend() for event_type %u; errno = 0x%08x\n", ThreadName(),
           static_cast<unsigned>(ERROR), static_cast<unsigned>(kind), static_cast<unsigned>(error));
}

bool EventManager::NewEvent(EVENT_TYPE kind, bool, unsigned long data)
{
    if (kind >= MAX_EVENT_TYPES) {
        dbgStream << "____EventManager"
                  << ": "
                  << "Invalid Event Types" << std::endl;
        IXO_ASSERT_CMP("event_type", kind, <, "MAX_EVENT_TYPES", MAX_EVENT_TYPES);
        return false;
    }
    int error = Send(kind, data);
    if (error != 0) {
        CountDrop(kind, error);
    }
    // Lets threads of equal priority run.
    vx::taskDelay(0);
    return error == 0;
}

bool EventManager::NewEvent(EVENT_TYPE kind, bool flag, void* data)
{
    return NewEvent(kind, flag, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
}

bool EventManager::NewDeferredEvent(EVENT_TYPE kind, void* data, unsigned long delay)
{
    if (delay == 0) {
        // A zero expiry would disarm the timer and the event would never come.
        return NewEvent(kind, true, data);
    }
    vx::sigevent notify{vx::VX_SIGEV_SIGNAL, kDeferredSignal, {1}};
    int timerId = 0;
    if (vx::timer_create(CLOCK_REALTIME, &notify, &timerId) != 0) {
        tracef(EventVRBLFlow, "[%s] NewDeferredEvent: timer_create() failed; errno = %d\n", ThreadName(), errno);
        return false;
    }
    auto* record = new DeferredEvent{timerId, kind, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data))};
    if (vx::timer_connect(timerId, FireDeferred, reinterpret_cast<_Vx_usr_arg_t>(record)) != 0) {
        tracef(EventVRBLFlow, "[%s] NewDeferredEvent: timer_connect() failed; errno = %d\n", ThreadName(), errno);
        delete record;
        DeletePosixTimer(timerId);
        return false;
    }
    if (ArmOnce(timerId, static_cast<time_t>(delay), 0) != 0) {
        tracef(EventVRBLFlow, "[%s] NewDeferredEvent: timer_settime() failed; errno = %d\n", ThreadName(), errno);
        delete record;
        DeletePosixTimer(timerId);
        return false;
    }
    return true;
}

void EventManager::FireDeferredEvent(int timerId, int record)
{
    auto* arg = reinterpret_cast<DeferredEvent*>(static_cast<uintptr_t>(record));
    IXO_ASSERT_CMP("arg", arg, !=, "__null", nullptr);
    IXO_ASSERT_CMP("timerid", timerId, ==, "arg->timerid", arg->timerId);
    GetInstance()->Deliver(arg);
}

// The word of a deferred event often points to a record that only its
// handler frees, and nobody is left to tell of a drop: a full queue is
// waited out a tick at a time instead.
void EventManager::Deliver(DeferredEvent* record)
{
    int error = Send(record->kind, record->data);
    if (error == vx::S_objLib_OBJ_UNAVAILABLE) {
        ArmOnce(record->timerId, 0, static_cast<long>(kNanosecondsPerSecond / cached_sysclk_rate_get()));
        return;
    }
    if (error != 0) {
        CountDrop(record->kind, error);
        tracef(EventVRBLFlow, "[%s] FireDeferredEvent: NewEvent() failed, event_type = %u; event_data = 0x%08lx\n",
               ThreadName(), static_cast<unsigned>(record->kind), record->data);
    }
    int timerId = record->timerId;
    delete record;
    DeletePosixTimer(timerId);
}

void EventManager::DoEvent(EVENT_TYPE kind)
{
    for (;;) {
        UINT32 buffer = 0;
        ssize_t bytesCopied =
            vx::msgQReceive(mQueues[kind], reinterpret_cast<char*>(&buffer), sizeof(buffer), WAIT_FOREVER);
        IXO_ASSERT_CMP("bytesCopied", bytesCopied, ==, "sizeof(buffer)", static_cast<ssize_t>(sizeof(buffer)));
        tracef(EventVRBMFlow, "[%s] DoEvent: received message type %u contents 0x%08x\n", ThreadName(),
               static_cast<unsigned>(kind), buffer);
        // Hot-plug events are handled even while the pack loads.
        while (kind != DISK_HOTPLUG_EVENT && !mHandlingEnabled) {
            vx::taskDelay(1);
        }
        // Handlers report their own failures; the list always succeeds.
        (void)mHandlers[kind]->HandleEvent(buffer, reinterpret_cast<void*>(static_cast<uintptr_t>(buffer)));
        vx::taskDelay(0);
    }
}

UINT32 EventManager::GetDroppedEvents(EVENT_TYPE kind) const { return mDropped[kind].load(); }

int EventThreadFunction(int kind) { EventManager::GetInstance()->DoEvent(static_cast<EVENT_TYPE>(kind)); }
