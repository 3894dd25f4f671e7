#include "platform/vx/intLib.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "platform/vx/Futex.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/IntControl.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/StopDeferral.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

struct Handler {
    VOIDFUNCPTR routine;
    _Vx_usr_arg_t parameter;
    int cause; // below 0: a plain routine, called without a cause
};

struct Line {
    std::vector<Handler> handlers;
    bool enabled = false;
    bool edge = false;  // raised since last delivered
    bool level = false; // asserted
};

// Held for a few field updates by the raising threads, which deliver most
// interrupts themselves, and by the interrupt thread: a taker spins briefly
// before it sleeps, as a host thread's wake-up costs far more than the wait.
using ControllerLock = detail::FutexLock;

struct Controller {
    ControllerLock mutex;
    std::condition_variable_any wake;
    Line lines[kIntVectorCount];
    bool threadStarted = false;
    // From a kick until the interrupt thread finds nothing left to deliver:
    // while it is set, a line may be waiting for the thread.
    bool threadBusy = false;
};

Controller& controller()
{
    static Controller* c = new Controller;
    return *c;
}

// The lock of intLock, which the interrupt thread holds while handlers run.
// As on the board, where interrupts stay off until the unlock, a task that
// holds it is not stopped before it lets go.
detail::FutexLock& interruptLock()
{
    static detail::FutexLock* m = new detail::FutexLock;
    return *m;
}
thread_local int tLockDepth = 0;
// Device work waiting for this thread to leave the code that gave it, in
// the order given; its length is the thread's deviceWork.
thread_local std::deque<std::function<void()>> tDeviceWork;

bool validVector(int vector) { return vector >= 0 && vector < kIntVectorCount; }

// Enabled and with a routine: a raised edge is delivered at once.
bool open(const Line& line) { return line.enabled && !line.handlers.empty(); }

bool deliverable(const Line& line) { return open(line) && (line.edge || line.level); }

int nextDeliverable(const Controller& c)
{
    for (int v = 0; v < kIntVectorCount; ++v) {
        if (deliverable(c.lines[v])) {
            return v;
        }
    }
    return -1;
}

// Called holding the lock of intLock.
void callHandlers(const std::vector<Handler>& handlers)
{
    detail::IntContextScope scope;
    for (const Handler& h : handlers) {
        if (h.cause < 0) {
            h.routine(h.parameter);
        } else {
            h.routine(h.parameter, h.cause);
        }
    }
}

// Called holding the lock of intLock. The routines are read only now, so
// that one disconnected before this point is never called, and a
// disconnect that then takes the lock knows its routine has returned.
void callLine(int vector)
{
    std::vector<Handler> handlers;
    {
        Controller& c = controller();
        std::lock_guard<ControllerLock> lock(c.mutex);
        handlers = c.lines[vector].handlers;
    }
    callHandlers(handlers);
}

void runLine(int vector)
{
    int key = intLock();
    callLine(vector);
    intUnlock(key);
}

// Handlers run on the host CPU of the board's first core.
void pinToFirstCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(vxCpuHostCpu(0), &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    pthread_setname_np(pthread_self(), "tInterrupt");
}

void deliverForever()
{
    pinToFirstCore();
    Controller& c = controller();
    std::unique_lock<ControllerLock> lock(c.mutex);
    for (;;) {
        int v = nextDeliverable(c);
        if (v < 0) {
            c.threadBusy = false;
            detail::BlockedWait blocked;
            c.wake.wait(lock);
            continue;
        }
        c.lines[v].edge = false;
        lock.unlock();
        runLine(v);
        lock.lock();
    }
}

// Called with the controller's mutex held, after any change that may make a
// line deliverable.
void kick(Controller& c)
{
    if (!c.threadStarted) {
        c.threadStarted = true;
        std::thread(deliverForever).detach();
    }
    c.threadBusy = true;
    c.wake.notify_one();
}

// Called with the controller's mutex held. A line that cannot be delivered
// yet waits for the change that opens it, which kicks the thread then.
void markRaised(Controller& c, int vector)
{
    c.lines[vector].edge = true;
    if (open(c.lines[vector])) {
        kick(c);
    }
}

// Called with the controller's mutex held: whether the calling thread may
// run the routines of a line just raised itself, because it could take the
// interrupt and the interrupt thread would deliver that line next and
// nothing else before it.
bool takeHere(const Controller& c, int vector)
{
    // An idle thread has nothing deliverable left.
    return detail::interruptibleHere() && !c.threadBusy && open(c.lines[vector]);
}

// As an interrupt taken by the calling thread: the task it interrupts
// keeps its errno, and is not stopped half-way through a handler (it holds
// the lock of intLock meanwhile). False, running nothing, while another
// thread holds the lock.
bool deliverHere(int vector)
{
    if (!interruptLock().try_lock()) {
        return false;
    }
    int savedErrno = errno;
    tLockDepth = 1;
    callLine(vector);
    intUnlock(0);
    errno = savedErrno;
    return true;
}

// Runs the line's routines on the calling thread when it could take the
// interrupt and the interrupt thread would deliver that line next; false,
// running nothing, otherwise.
bool deliveredHere(int vector)
{
    {
        Controller& c = controller();
        std::lock_guard<ControllerLock> lock(c.mutex);
        if (!takeHere(c, vector)) {
            return false;
        }
    }
    return deliverHere(vector);
}

void reportBadVector(const char* what, int vector)
{
    fprintf(stderr, "intLib: %s of invalid interrupt vector %d\n", what, vector);
}

} // namespace

STATUS intConnect(VOIDFUNCPTR* vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter)
{
    int v = IVEC_TO_INUM(vector);
    if (detail::inInterruptContext()) {
        return errorWith(S_intLib_NOT_ISR_CALLABLE);
    }
    if (!validVector(v)) {
        return errorWith(S_intLib_INVALID_VECTOR);
    }
    if (routine == nullptr) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    Controller& c = controller();
    std::lock_guard<ControllerLock> lock(c.mutex);
    std::vector<Handler>& chain = c.lines[v].handlers;
    bool present = std::any_of(chain.begin(), chain.end(), [&](const Handler& h) {
        return h.routine == routine && h.parameter == parameter && h.cause < 0;
    });
    if (!present) {
        chain.push_back({routine, parameter, -1});
    }
    kick(c);
    return OK;
}

STATUS intDisconnect(VOIDFUNCPTR* vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter)
{
    int v = IVEC_TO_INUM(vector);
    if (detail::inInterruptContext()) {
        return errorWith(S_intLib_NOT_ISR_CALLABLE);
    }
    if (!validVector(v)) {
        return errorWith(S_intLib_INVALID_VECTOR);
    }
    {
        Controller& c = controller();
        std::lock_guard<ControllerLock> lock(c.mutex);
        std::vector<Handler>& chain = c.lines[v].handlers;
        auto it = std::find_if(chain.begin(), chain.end(), [&](const Handler& h) {
            return h.routine == routine && h.parameter == parameter && h.cause < 0;
        });
        if (it == chain.end()) {
            return errorWith(S_objLib_OBJ_NOT_FOUND);
        }
        chain.erase(it);
    }
    // Routines run holding the lock of intLock: once it is ours, a call of
    // this one already under way has returned, and the caller may free what
    // it uses. A caller holding the lock has no call under way to wait for.
    intUnlock(intLock());
    return OK;
}

namespace detail {
STATUS intConnectCause(int vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter, int cause)
{
    if (!validVector(vector)) {
        return errorWith(S_intLib_INVALID_VECTOR);
    }
    if (routine == nullptr || cause < 0) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    Controller& c = controller();
    std::lock_guard<ControllerLock> lock(c.mutex);
    c.lines[vector].handlers.assign(1, Handler{routine, parameter, cause});
    kick(c);
    return OK;
}

// A handler neither nests in another nor runs inside intLock or an ISR
// spinlock.
bool interruptibleHere() { return !inInterruptContext() && tLockDepth == 0 && !interruptsHeldOff(); }

bool deviceWorkAdd(std::function<void()> work)
{
    if (inInterruptContext()) {
        return false;
    }
    tDeviceWork.push_back(std::move(work));
    ++threadSelf().deviceWork;
    return true;
}

void deviceWorkRun()
{
    StopDeferral deferral;
    while (!tDeviceWork.empty() && interruptibleHere()) {
        std::function<void()> work = std::move(tDeviceWork.front());
        tDeviceWork.pop_front();
        --threadSelf().deviceWork;
        work();
    }
}
} // namespace detail

namespace {
STATUS setEnabled(int level, bool enabled)
{
    if (!validVector(level)) {
        return errorWith(S_intLib_INVALID_VECTOR);
    }
    Controller& c = controller();
    std::lock_guard<ControllerLock> lock(c.mutex);
    c.lines[level].enabled = enabled;
    kick(c);
    return OK;
}
} // namespace

STATUS intEnable(int level) { return setEnabled(level, true); }
STATUS intDisable(int level) { return setEnabled(level, false); }

BOOL intContext() { return detail::inInterruptContext() ? TRUE : FALSE; }

int intLock()
{
    if (tLockDepth == 0) {
        interruptLock().lock();
    }
    return tLockDepth++;
}

void intUnlock(int key)
{
    // A key that does not restore an earlier state of this thread's own
    // lock changes nothing.
    if (key < 0 || key >= tLockDepth) {
        return;
    }
    tLockDepth = key;
    if (tLockDepth == 0) {
        interruptLock().unlock();
    }
}

void intRaise(int vector)
{
    if (!validVector(vector)) {
        reportBadVector("raise", vector);
        return;
    }
    Controller& c = controller();
    std::lock_guard<ControllerLock> lock(c.mutex);
    markRaised(c, vector);
}

void intRaiseHere(int vector)
{
    if (!validVector(vector)) {
        reportBadVector("raise", vector);
        return;
    }
    if (!deliveredHere(vector)) {
        Controller& c = controller();
        std::lock_guard<ControllerLock> lock(c.mutex);
        markRaised(c, vector);
    }
}

void intLevelSetHere(int vector, BOOL asserted)
{
    if (asserted == FALSE || !validVector(vector)) {
        intLevelSet(vector, asserted);
        return;
    }
    Controller& c = controller();
    bool taken = false;
    {
        std::lock_guard<ControllerLock> lock(c.mutex);
        c.lines[vector].level = true;
        taken = takeHere(c, vector);
    }
    bool delivered = taken && deliverHere(vector);
    std::lock_guard<ControllerLock> lock(c.mutex);
    // Routines that left the level asserted are called again, as for any level.
    if (!delivered || deliverable(c.lines[vector])) {
        kick(c);
    }
}

namespace {
void levelSet(int vector, BOOL asserted, bool latchRise)
{
    if (!validVector(vector)) {
        reportBadVector("level change", vector);
        return;
    }
    Controller& c = controller();
    std::lock_guard<ControllerLock> lock(c.mutex);
    Line& line = c.lines[vector];
    if (latchRise && asserted != FALSE && !line.level && open(line)) {
        line.edge = true;
    }
    line.level = asserted != FALSE;
    // A lowered line has nothing to deliver, and a closed one waits for the
    // change that opens it: the interrupt thread sleeps on.
    if (asserted != FALSE && open(line)) {
        kick(c);
    }
}
} // namespace

void intLevelSet(int vector, BOOL asserted) { levelSet(vector, asserted, false); }

void intLevelLatch(int vector, BOOL asserted) { levelSet(vector, asserted, true); }

} // namespace vx
