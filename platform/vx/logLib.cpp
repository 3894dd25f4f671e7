/*
 * Queues log messages in a ring and prints them from one task of its own, so a sender pays only
 * for copying a small record. The record goes from logMsg through push into the ring, then through
 * pop to print in the log task. Three counters serve as wait words: one wakes the log task, one
 * wakes senders waiting for room, one wakes logFlush. The ring must be sized and the task spawned
 * before the ready flag lets senders in; the first logMsg from a task does this if logInit has
 * not.
 */
#include "platform/vx/logLib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

constexpr int kLogTaskPriority = 0;
constexpr size_t kLogTaskStack = 32 * 1024;
// How long interrupt context spins for the queue before it drops a message.
constexpr int kInterruptSpins = 10000;

struct LogRecord {
    const char* fmt;
    _Vx_usr_arg_t args[6];
    bool fromInterrupt;
    TASK_ID tid;
    // A copy, since the sender may have ended by the time its message is printed; names over 31
    // characters are cut.
    char taskName[32];
};

// A ring under a spinlock (so interrupt context never sleeps on it), with
// futex words to wake the log task and tasks waiting for room.
struct LogQueue {
    std::mutex initMutex;
    std::atomic<bool> ready{false};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::vector<LogRecord> ring;
    size_t head = 0;
    size_t count = 0;
    std::atomic<uint32_t> posted{0};
    std::atomic<uint32_t> taken{0};
    std::atomic<int> lost{0};
    std::atomic<int> fd{-1};
    // Records queued and printed so far, for a wait until those queued
    // before it are out.
    std::atomic<uint32_t> queuedCount{0};
    std::atomic<uint32_t> printedCount{0};
};

LogQueue& queue()
{
    // Never deleted, so the log task can go on using it while the program's static objects are
    // destroyed.
    static LogQueue* q = new LogQueue;
    return *q;
}

// The log task alone makes room in the ring, so its own logMsg must not wait for room: it would
// wait for itself.
thread_local bool tIsLogTask = false;

bool lock(LogQueue& q, bool mayWait)
{
    for (int spins = 0; q.busy.test_and_set(std::memory_order_acquire); ++spins) {
        if (!mayWait && spins >= kInterruptSpins) {
            return false;
        }
        if (mayWait) {
            std::this_thread::yield();
        }
    }
    return true;
}

void unlock(LogQueue& q) { q.busy.clear(std::memory_order_release); }

void wake(std::atomic<uint32_t>& word)
{
    // The count changes before the notify, so a waiter that read the old value but is not yet
    // asleep returns from its wait at once.
    word.fetch_add(1);
    word.notify_all();
}

bool push(LogQueue& q, const LogRecord& record, bool mayWait)
{
    for (;;) {
        // Read before the ring is found full: a pop between that check and the wait changes the
        // word, and the wait does not sleep through it.
        uint32_t seenTaken = q.taken.load();
        if (!lock(q, mayWait)) {
            return false;
        }
        if (q.count < q.ring.size()) {
            // The write position wraps: with 50 slots, head 48 and count 3, the record goes to
            // slot 1.
            q.ring[(q.head + q.count) % q.ring.size()] = record;
            ++q.count;
            q.queuedCount.fetch_add(1, std::memory_order_relaxed);
            unlock(q);
            wake(q.posted);
            return true;
        }
        unlock(q);
        if (!mayWait) {
            return false;
        }
        detail::BlockedWait blocked;
        q.taken.wait(seenTaken);
    }
}

bool pop(LogQueue& q, LogRecord& record)
{
    lock(q, true);
    bool got = q.count > 0;
    if (got) {
        record = q.ring[q.head];
        q.head = (q.head + 1) % q.ring.size();
        --q.count;
    }
    unlock(q);
    if (got) {
        wake(q.taken);
    }
    return got;
}

void output(const char* text, int length)
{
    int fd = queue().fd.load();
    // A log line that cannot be written has nowhere else to go.
    (void)vx::write(fd >= 0 ? fd : ioGlobalStdGet(STD_ERR), text, static_cast<size_t>(length));
}

void print(const LogRecord& r)
{
    char text[1024];
    int n = r.fromInterrupt ? snprintf(text, sizeof(text), "interrupt: ")
                            : snprintf(text, sizeof(text), "0x%x (%s): ", static_cast<unsigned>(r.tid), r.taskName);
    // snprintf returns the length the whole text would have had, or a negative value on failure,
    // so the sum is clamped below: n 20 and m 2000 give 1023 bytes.
    int m = snprintf(text + n, sizeof(text) - static_cast<size_t>(n), r.fmt, r.args[0], r.args[1], r.args[2], r.args[3],
                     r.args[4], r.args[5]);
    output(text, std::min<int>(n + std::max(m, 0), static_cast<int>(sizeof(text)) - 1));
}

void reportLost(LogQueue& q)
{
    int lost = q.lost.exchange(0);
    if (lost > 0) {
        char text[64];
        output(text, snprintf(text, sizeof(text), "logTask: %d log messages lost.\n", lost));
    }
}

int logTask(...)
{
    tIsLogTask = true;
    LogQueue& q = queue();
    for (;;) {
        // Taken before the loss count and the ring are looked at, so anything posted after either
        // check ends the wait below.
        uint32_t seenPosted = q.posted.load();
        reportLost(q);
        LogRecord record{};
        if (pop(q, record)) {
            print(record);
            // Counted only after the output, so logFlush cannot return while the line is still
            // being written.
            wake(q.printedCount);
            continue;
        }
        detail::BlockedWait blocked;
        q.posted.wait(seenPosted);
    }
}

LogRecord recordOf(const char* fmt, const _Vx_usr_arg_t (&args)[6], bool fromInterrupt)
{
    LogRecord r{fmt, {args[0], args[1], args[2], args[3], args[4], args[5]}, fromInterrupt, 0, {}};
    if (!fromInterrupt) {
        const detail::Tcb& self = detail::tcbSelf();
        r.tid = self.id;
        snprintf(r.taskName, sizeof(r.taskName), "%s", self.name.c_str());
    }
    return r;
}

STATUS start(LogQueue& q, int maxMsgs)
{
    std::lock_guard<std::mutex> guard(q.initMutex);
    if (q.ready) {
        return OK;
    }
    if (maxMsgs <= 0) {
        errno = EINVAL;
        return ERROR;
    }
    // Comes before ready is set, because push and pop divide by the ring's size.
    q.ring.resize(static_cast<size_t>(maxMsgs));
    if (taskSpawn("tLogTask", kLogTaskPriority, 0, kLogTaskStack, logTask) == TASK_ID_ERROR) {
        return ERROR;
    }
    q.ready = true;
    return OK;
}

} // namespace

STATUS logInit(int fd, int maxMsgs)
{
    LogQueue& q = queue();
    q.fd = fd;
    return start(q, maxMsgs);
}

int logMsg(const char* fmt, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4, _Vx_usr_arg_t a5,
           _Vx_usr_arg_t a6)
{
    LogQueue& q = queue();
    bool fromInterrupt = detail::inInterruptContext();
    // Interrupt context does not start the task; its messages before the first start count as
    // lost.
    if (!q.ready && !fromInterrupt) {
        start(q, kLogMaxMsgs);
    }
    if (fmt == nullptr || !q.ready ||
        !push(q, recordOf(fmt, {a1, a2, a3, a4, a5, a6}, fromInterrupt), !fromInterrupt && !tIsLogTask)) {
        q.lost.fetch_add(1);
        // Wakes the log task even though nothing was queued, so the loss is reported without
        // waiting for another message.
        wake(q.posted);
        return EOF;
    }
    return static_cast<int>(sizeof(LogRecord));
}

void logFdSet(int fd) { queue().fd = fd; }

void logFlush()
{
    LogQueue& q = queue();
    // The log task would wait here for records only it can print.
    if (!q.ready || tIsLogTask) {
        return;
    }
    lock(q, true);
    const uint32_t target = q.queuedCount.load(std::memory_order_relaxed);
    unlock(q);
    for (;;) {
        const uint32_t printed = q.printedCount.load();
        // The signed difference survives the counters' wrap: printed 0xFFFFFFFF against target 2
        // gives -3, so the wait goes on.
        if (static_cast<int32_t>(printed - target) >= 0) {
            return;
        }
        detail::BlockedWait blocked;
        q.printedCount.wait(printed);
    }
}

} // namespace vx
