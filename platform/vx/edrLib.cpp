/*
 * Records failures in a fixed ring and, for injected fatal ones, hands the failing task to a
 * handler chosen by facility. A record is built on the caller's side, then numbered and stored
 * under the log's mutex; the handler runs afterwards with the mutex free. Readers copy records out
 * under the same mutex and print from the copy. The debug flag is a separate atomic, read without
 * the lock. Handlers take effect for failures injected after edrFatalPoliciesSet; until then a
 * fatal error is just logged.
 */
#include "platform/vx/edrLib.h"

#include "platform/vx/KernelSection.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/vx/IntContext.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

// The oldest records give way to new ones. The ring is fixed, like the
// board's log in protected memory: logging a failure never allocates, so it
// works when the heap is exhausted.
class Ring {
public:
    int size() const { return mCount; }
    // mFirst may stay where it is, since both at and push count from it.
    void clear() { mCount = 0; }
    // Oldest first.
    const EDR_ERROR_RECORD& at(int i) const { return mSlots[(mFirst + i) % EDR_LOG_CAPACITY]; }
    // A full ring drops its oldest record first. With a capacity of 4, mFirst 0 and mCount 4,
    // mFirst becomes 1 and mCount 3, the record goes to slot (1 + 3) % 4 = 0, and mCount is 4
    // again.
    void push(const EDR_ERROR_RECORD& r)
    {
        if (mCount == EDR_LOG_CAPACITY) {
            mFirst = (mFirst + 1) % EDR_LOG_CAPACITY;
            --mCount;
        }
        mSlots[(mFirst + mCount) % EDR_LOG_CAPACITY] = r;
        ++mCount;
    }

private:
    std::array<EDR_ERROR_RECORD, EDR_LOG_CAPACITY> mSlots{};
    int mFirst = 0;
    int mCount = 0;
};

// The mutex guards records, sequence and policies; flags stands outside it.
struct Log {
    std::mutex mutex;
    Ring records;
    UINT32 sequence = 0;
    EDR_FATAL_POLICIES policies = {};
    std::atomic<int> flags{0};
};

// In static storage, never destroyed: the first record may come when the
// heap is exhausted, and tasks log while the program exits.
Log& edrLog()
{
    alignas(Log) static unsigned char storage[sizeof(Log)];
    static Log* l = new (storage) Log;
    return *l;
}

// Cuts text that is too long, ends the field with a null byte and turns a null text into an empty
// one. The text is passed as an argument, so a percent sign in it is copied as it stands.
void copyText(char* field, size_t size, const char* text) { snprintf(field, size, "%s", text != nullptr ? text : ""); }

EDR_ERROR_RECORD recordOf(int kind, const char* fileName, int lineNumber, const REG_SET* regs, void* address,
                          const char* msg)
{
    EDR_ERROR_RECORD r = {};
    r.kind = kind;
    r.facility = kind & EDR_FACILITY_MASK;
    r.severity = kind & EDR_SEVERITY_MASK;
    copyText(r.file, sizeof(r.file), fileName);
    r.line = lineNumber;
    // At interrupt level the failure belongs to no task, so the task's id, name and process id
    // stay zero or empty.
    r.inInterrupt = detail::inInterruptContext() ? TRUE : FALSE;
    if (!r.inInterrupt) {
        detail::Tcb& self = detail::tcbSelf();
        r.taskId = self.id;
        copyText(r.taskName, sizeof(r.taskName), self.name.c_str());
        r.rtpId = self.rtpId;
    }
    r.ticks = tickGet();
    r.timeBase = timeBaseGet();
    r.calendarTime = static_cast<INT64>(time(nullptr));
    r.address = address;
    // The registers are copied, so the record does not depend on the caller's REG_SET afterwards;
    // hasRegs tells a missing set from one full of zeros.
    if (regs != nullptr) {
        r.hasRegs = TRUE;
        r.regs = *regs;
    }
    copyText(r.msg, sizeof(r.msg), msg);
    return r;
}

// Relies on the severity codes running in order from FATAL to INFO. The facility is not checked:
// an unknown one is logged and printed as OTHER.
bool validKind(int kind)
{
    int severity = kind & EDR_SEVERITY_MASK;
    return severity >= EDR_SEVERITY_FATAL && severity <= EDR_SEVERITY_INFO;
}

// Builds the record on the caller's task and appends it to the ring.
bool logError(int kind, const char* fileName, int lineNumber, const REG_SET* regs, void* address, const char* msg,
              EDR_ERROR_RECORD* out)
{
    if (!validKind(kind)) {
        errno = S_edrLib_INVALID_KIND;
        return false;
    }
    *out = recordOf(kind, fileName, lineNumber, regs, address, msg);
    Log& l = edrLog();
    // Taken after the record is built, so the lock covers just the numbering and the copy.
    // Numbering and pushing under one lock keeps the ring in sequence order.
    std::lock_guard<std::mutex> lock(l.mutex);
    out->sequence = ++l.sequence;
    l.records.push(*out);
    return true;
}

// Returns a copy, so that no handler runs under the log's mutex: a handler that logs an error
// itself would otherwise block on the lock its own thread holds.
EDR_FATAL_POLICIES policies()
{
    std::lock_guard<std::mutex> lock(edrLog().mutex);
    return edrLog().policies;
}

// Runs on the failing task: the policy decides what becomes of it. It acts
// for the kernel, so that what it creates outlives the process it ends.
void applyFatalPolicy(const EDR_ERROR_RECORD& r, REG_SET* regs, void* excInfo, const char* msg)
{
    detail::ActingForKernel forKernel;
    EDR_FATAL_POLICIES p = policies();
    // A facility without a case, such as EDR_FACILITY_BOOT, or one whose handler is null leaves
    // the task to carry on. Handlers get the caller's own `msg` and registers, not the record's
    // copies, so the message is not cut to the field's size.
    switch (r.facility) {
    case EDR_FACILITY_KERNEL:
        if (p.kernel != nullptr) {
            EDR_TASK_INFO info{r.taskId, 0, 0, nullptr, regs, excInfo, FALSE, msg};
            p.kernel(&info);
        }
        return;
    case EDR_FACILITY_INTERRUPT:
        if (p.interrupt != nullptr) {
            EDR_INTERRUPT_INFO info{0, nullptr, regs, excInfo, FALSE, msg};
            p.interrupt(&info);
        }
        return;
    case EDR_FACILITY_INIT:
        if (p.init != nullptr) {
            EDR_INIT_INFO info{0, nullptr, regs, excInfo, FALSE, msg};
            p.init(&info);
        }
        return;
    case EDR_FACILITY_RTP:
        if (p.rtp != nullptr) {
            EDR_RTP_INFO info{r.rtpId, r.taskId, 0, 0, 0, nullptr, regs, excInfo, FALSE, msg};
            p.rtp(&info);
        }
        return;
    default:
        return;
    }
}

const char* severityName(int severity)
{
    switch (severity) {
    case EDR_SEVERITY_FATAL:
        return "FATAL";
    case EDR_SEVERITY_NONFATAL:
        return "NONFATAL";
    case EDR_SEVERITY_WARNING:
        return "WARNING";
    default:
        return "INFO";
    }
}

const char* facilityName(int facility)
{
    switch (facility) {
    case EDR_FACILITY_KERNEL:
        return "KERNEL";
    case EDR_FACILITY_INTERRUPT:
        return "INTERRUPT";
    case EDR_FACILITY_INIT:
        return "INIT";
    case EDR_FACILITY_BOOT:
        return "BOOT";
    case EDR_FACILITY_RTP:
        return "RTP";
    default:
        return "OTHER";
    }
}

void printRecord(const EDR_ERROR_RECORD& r)
{
    printf("==[%u]=====================================================\n", r.sequence);
    printf("Severity/Facility:  %s/%s (kind 0x%x)\n", severityName(r.severity), facilityName(r.facility),
           static_cast<unsigned>(r.kind));
    time_t when = static_cast<time_t>(r.calendarTime);
    char date[32] = {};
    struct tm tmWhen {};
    // localtime_r fills the local tmWhen, so no buffer is shared with other threads; the time
    // shown is in the host's time zone.
    strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", localtime_r(&when, &tmWhen));
    printf("Time:               %s (ticks = %u)\n", date, r.ticks);
    if (r.inInterrupt) {
        printf("Task:               interrupt level\n");
    } else {
        printf("Task:               \"%s\" (0x%x)\n", r.taskName, static_cast<unsigned>(r.taskId));
    }
    if (r.rtpId != 0) {
        printf("RTP:                0x%x\n", static_cast<unsigned>(r.rtpId));
    }
    printf("Injection Point:    %s:%d\n", r.file, r.line);
    if (r.address != nullptr) {
        printf("Address:            %p\n", r.address);
    }
    if (r.hasRegs) {
        const REG_SET& g = r.regs;
        printf("Registers:          eax %08x ebx %08x ecx %08x edx %08x esi %08x edi %08x\n"
               "                    ebp %08x esp %08x eflags %08x pc %08x\n",
               g.eax, g.ebx, g.ecx, g.edx, g.esi, g.edi, g.ebp, g.esp, g.eflags, g.pc);
    }
    if (r.msg[0] != '\0') {
        printf("\n%s\n", r.msg);
    }
}

} // namespace

void edrFatalPoliciesSet(const EDR_FATAL_POLICIES* p)
{
    std::lock_guard<std::mutex> lock(edrLog().mutex);
    // Null clears every handler. The structure is copied, so the caller's may go afterwards.
    edrLog().policies = p != nullptr ? *p : EDR_FATAL_POLICIES{};
}

// Logs only: even a fatal kind runs no policy here, and the unnamed exception information is not
// kept.
STATUS edrErrorRecord(int kind, const char* fileName, int lineNumber, REG_SET* regs, void*, void* address,
                      const char* msg)
{
    EDR_ERROR_RECORD r;
    return logError(kind, fileName, lineNumber, regs, address, msg, &r) ? OK : ERROR;
}

STATUS edrErrorInject(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                      const char* msg)
{
    EDR_ERROR_RECORD r;
    if (!logError(kind, fileName, lineNumber, regs, address, msg, &r)) {
        return ERROR;
    }
    // The record is already in the log at this point, so it is there even if the handler ends the
    // task and never returns.
    if (r.severity == EDR_SEVERITY_FATAL) {
        applyFatalPolicy(r, regs, excInfo, msg);
    }
    return OK;
}

void edrSystemDebugModeInit() { edrSystemDebugModeSet((sysBootParams().flags & SYSFLG_SYS_MODE_DEBUG) != 0); }

void edrSystemDebugModeSet(BOOL debug)
{
    if (debug) {
        // The atomic or, like the atomic and below, changes this one bit and keeps the others,
        // even when two tasks change flags at once.
        edrLog().flags.fetch_or(EDR_FLAG_DEBUG);
    } else {
        edrLog().flags.fetch_and(~EDR_FLAG_DEBUG);
    }
}

BOOL edrIsDebugMode() { return (edrFlagsGet() & EDR_FLAG_DEBUG) != 0 ? TRUE : FALSE; }

int edrFlagsGet() { return edrLog().flags.load(); }

int edrErrorLogGet(EDR_ERROR_RECORD* records, int max)
{
    if (records == nullptr || max <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(edrLog().mutex);
    const Ring& ring = edrLog().records;
    // When `max` is smaller than the log, the oldest records are the ones copied: of 10 records
    // with `max` 4, those at 0 to 3.
    int n = ring.size() < max ? ring.size() : max;
    for (int i = 0; i < n; ++i) {
        records[i] = ring.at(i);
    }
    return n;
}

int edrErrorRecordCount()
{
    std::lock_guard<std::mutex> lock(edrLog().mutex);
    return edrLog().records.size();
}

STATUS edrClear()
{
    std::lock_guard<std::mutex> lock(edrLog().mutex);
    // The sequence number is left alone, so records logged after a clear go on counting from the
    // earlier ones.
    edrLog().records.clear();
    return OK;
}

void edrShow()
{
    // Static, so a whole log's worth of records does not go on the caller's stack. Callers share
    // the array, so `showing` is held until the last record is printed, while the log's own mutex
    // is held just for the copy and tasks can go on logging during the printing.
    static EDR_ERROR_RECORD records[EDR_LOG_CAPACITY];
    static std::mutex showing;
    std::lock_guard<std::mutex> one(showing);
    int n = edrErrorLogGet(records, EDR_LOG_CAPACITY);
    printf("ED&R log: %d record(s)\n", n);
    for (int i = 0; i < n; ++i) {
        printRecord(records[i]);
    }
    fflush(stdout);
}

} // namespace vx
