#include "ixo/foundation/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ios>
#include <string>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "platform/vx/taskLib.h"

struct ThreadPriority::Segment {
    static constexpr unsigned kSlots = 256;
    // Probing stays short: a segment takes no more, the next one does.
    static constexpr unsigned kFill = 192;

    // The home slot of a thread id: the top eight bits of its Fibonacci hash.
    static unsigned Home(int tid) { return (static_cast<UINT32>(tid) * 2654435761u) >> 24; }
    static_assert(kSlots == 256);

    Segment* Next() { return reinterpret_cast<Segment*>(qvAtomicGet32(&next)); }
    void Link(Segment* following)
    {
        qvMemoryBarrier();
        qvAtomicSet32(&next, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(following)));
    }

    Record slots[kSlots];
    QV_ATOMIC32 used;
    // The following segment's address (0 for none): pointers are 32 bits.
    QV_ATOMIC32 next;
};

namespace {

constexpr int kLeastUrgent = 255;

int valueOf(QV_ATOMIC32& word) { return static_cast<int>(qvAtomicGet32(&word)); }

ThreadPriority::Inheritance split(UINT64 word) { return {static_cast<UINT32>(word), static_cast<UINT32>(word >> 32)}; }

UINT64 join(ThreadPriority::Inheritance value)
{
    return (static_cast<UINT64>(value.inheritedPriority) << 32) | value.inheritCount;
}

ThreadPriority::Inheritance inheritanceOf(ThreadPriority::_PRIORITY_DATA& data)
{
    return split(qvAtomicGet64(&data.inheritance));
}

// Changes the pair in one swap; returns the pair as changed.
template <typename Change>
ThreadPriority::Inheritance changeInheritance(ThreadPriority::_PRIORITY_DATA& data, Change change)
{
    for (;;) {
        UINT64 old = qvAtomicGet64(&data.inheritance);
        ThreadPriority::Inheritance next = change(split(old));
        if (qvAtomicCas64(old, join(next), &data.inheritance) == 1) {
            return next;
        }
    }
}

void store(QV_ATOMIC32& word, int value) { qvAtomicSet32(&word, static_cast<unsigned long>(value)); }

int selfId() { return vx::taskIdSelf(); }

int resolve(int tid) { return tid == 0 ? selfId() : tid; }

// `arguments` follows the call's name in the trace, `error` is the errno
// the call left.
void traceSyscallFailure(const char* function, const std::string& arguments, int rc, int error)
{
    if (!osTracing()) {
        return;
    }
    coutTrace << "[" << selfThreadName() << "] " << function << ": " << function << "()" << arguments << " returned "
              << rc << "; errno=" << HexPrint{static_cast<UINT32>(error), 4} << std::endl;
}

} // namespace

ThreadPriority::ThreadPriority() : mLock("thrPriStr", 93), mFirst(new Segment{}) {}

ThreadPriority::~ThreadPriority()
{
    Segment* segment = mFirst;
    while (segment != nullptr) {
        Segment* next = segment->Next();
        delete segment;
        segment = next;
    }
}

ThreadPriority::Record* ThreadPriority::FindUnlocked(int tid)
{
    const unsigned long key = static_cast<UINT32>(tid);
    for (Segment* segment = mFirst; segment != nullptr; segment = segment->Next()) {
        qvMemoryBarrier();
        unsigned slot = Segment::Home(tid);
        for (unsigned probe = 0; probe < Segment::kSlots; ++probe, slot = (slot + 1) % Segment::kSlots) {
            Record& record = segment->slots[slot];
            unsigned long found = qvAtomicGet32(&record.key);
            if (found == key) {
                qvMemoryBarrier();
                return &record;
            }
            if (found == 0) {
                break;
            }
        }
    }
    return nullptr;
}

ThreadPriority::Record* ThreadPriority::FindAndRemember(int tid)
{
    int token = mLock.ReadLock();
    Record* record = FindUnlocked(tid);
    mLock.ReadUnlock(token);
    if (record != nullptr) {
        tLastTid = tid;
        tLastRecord = record;
    }
    return record;
}

ThreadPriority::Record* ThreadPriority::Insert(int tid, int priority)
{
    mLock.ExclusiveLock();
    Record* record = FindUnlocked(tid);
    if (record != nullptr) {
        store(record->data.basePriority, priority);
        mLock.ExclusiveUnlock();
        return record;
    }
    Segment* segment = mFirst;
    while (segment->Next() != nullptr) {
        segment = segment->Next();
    }
    if (qvAtomicGet32(&segment->used) >= Segment::kFill) {
        Segment* fresh = new Segment{};
        segment->Link(fresh);
        qvAtomicInc32(&mSegments);
        segment = fresh;
    }
    unsigned slot = Segment::Home(tid);
    while (qvAtomicGet32(&segment->slots[slot].key) != 0) {
        slot = (slot + 1) % Segment::kSlots;
    }
    record = &segment->slots[slot];
    store(record->data.basePriority, priority);
    qvMemoryBarrier();
    qvAtomicSet32(&record->key, static_cast<UINT32>(tid));
    qvAtomicInc32(&segment->used);
    qvAtomicInc32(&mCount);
    mLock.ExclusiveUnlock();
    return record;
}

void ThreadPriority::ReportMissing(const char* operation, Missing form, int tid)
{
    const unsigned long size = qvAtomicGet32(&mCount);
    const unsigned long maxSize = qvAtomicGet32(&mSegments) * Segment::kSlots;
    if (form == Missing::Hex) {
        coutTrace << operation << "() taskId=" << std::hex << tid << " size=" << size << " max_size=" << maxSize
                  << std::dec << std::endl;
    } else {
        coutTrace << operation << ": taskId=" << HexPrint{static_cast<UINT32>(tid), 2} << ", size=" << size
                  << ", max_size=" << maxSize << std::endl;
    }
    Dump(coutTrace, true);
    reportBinaryAssertion(__FILE__, __LINE__, operation, "taskId", static_cast<UINT64>(tid), kAssertConnector,
                          "!=", "taskId", static_cast<UINT64>(tid));
}

namespace {

// Every change of a record ends with its version moving on. The add is
// also the barrier between the change and what the changer reads next.
void changed(QV_ATOMIC32& version)
{
#if defined(__i386__) || defined(__x86_64__)
    // A locked add orders every store before it against every load after it.
    __atomic_fetch_add(&version, 1, __ATOMIC_SEQ_CST);
#else
    qvMemoryBarrier();
    qvAtomicInc32(&version);
#endif
}

// The priority a record's base and inheritance add up to.
inline int otherReasonsOf(ThreadPriority::_PRIORITY_DATA& data)
{
    int priority = valueOf(data.basePriority);
    const ThreadPriority::Inheritance inheritance = inheritanceOf(data);
    if (inheritance.inheritCount != 0 && inheritance.inheritedPriority != 0) {
        priority = std::min(priority, static_cast<int>(inheritance.inheritedPriority));
    }
    return priority;
}

// The priority those and a code section (0 for none) add up to.
inline int withCodePath(int others, int codePath)
{
    return std::clamp(codePath != 0 ? std::min(others, codePath) : others, 0, kLeastUrgent);
}

// Whether a section (0 for none) leaves a thread of that base where its
// other reasons put it.
inline bool belowBase(int codePath, int base) { return codePath == 0 || codePath >= base; }

// The priority a record's three reasons add up to.
inline int effectiveOf(ThreadPriority::_PRIORITY_DATA& data)
{
    return withCodePath(otherReasonsOf(data), valueOf(data.codePathPriority));
}

} // namespace

void ThreadPriority::SetThreadPriority(int tid, int priority)
{
    tid = resolve(tid);
    Record* record = Find(tid);
    if (record != nullptr) {
        store(record->data.basePriority, priority);
    } else {
        record = Insert(tid, priority);
    }
    changed(record->version);
}

void ThreadPriority::IncInheritedCount(int tid, int priority)
{
    Record* record = FindReported(tid, "IncInheritedCount", Missing::Hex);
    if (record == nullptr) {
        return;
    }
    const UINT32 lent = static_cast<UINT32>(priority);
    changeInheritance(record->data, [lent](Inheritance held) {
        bool fresh = held.inheritCount == 0 || held.inheritedPriority == 0;
        return Inheritance{held.inheritCount + 1, fresh ? lent : std::min(held.inheritedPriority, lent)};
    });
    changed(record->version);
}

int ThreadPriority::DecInheritedCount(int tid)
{
    Record* record = FindReported(tid, "DecInheritedCount", Missing::Hex);
    if (record == nullptr) {
        return 0;
    }
    IXO_ASSERT_CMP("threadRecord->second.inheritCount", inheritanceOf(record->data).inheritCount, >, "0", 0u);
    Inheritance left = changeInheritance(record->data, [](Inheritance held) {
        return Inheritance{held.inheritCount - 1, held.inheritedPriority};
    });
    changed(record->version);
    return static_cast<int>(left.inheritCount);
}

unsigned ThreadPriority::GetInheritedCount(int tid)
{
    Record* record = Find(resolve(tid));
    return record != nullptr ? inheritanceOf(record->data).inheritCount : 0;
}

int ThreadPriority::GetInheritedPriority(int tid)
{
    Record* record = FindReported(tid, "GetInheritedPriority", Missing::Decimal);
    if (record == nullptr) {
        return 0;
    }
    return static_cast<int>(inheritanceOf(record->data).inheritedPriority);
}

void ThreadPriority::SetCodePathPriority(int tid, int priority) { (void)ChangeCodePathPriority(tid, priority); }

bool ThreadPriority::ChangeCodePathPriority(int tid, int priority)
{
    Record* record = FindReported(tid, "SetCodePathPriority", Missing::Decimal);
    if (record == nullptr) {
        return false;
    }
    // Only the thread itself changes its section.
    const int before = valueOf(record->data.codePathPriority);
    // Plain: the version's add publishes it.
    __atomic_store_n(&record->data.codePathPriority, static_cast<unsigned long>(priority), __ATOMIC_RELAXED);
    changed(record->version);
    // The other reasons read once, after the add: a lender that changed
    // them before it has set what they give with the old section, and one
    // that changes them later sees the new section itself. Sections no more
    // urgent than the base change nothing, whatever is inherited.
    const int base = valueOf(record->data.basePriority);
    if (belowBase(before, base) && belowBase(priority, base)) {
        return false;
    }
    const int others = otherReasonsOf(record->data);
    return withCodePath(others, priority) != withCodePath(others, before);
}

bool ThreadPriority::HasRecord(int tid) { return Find(resolve(tid)) != nullptr; }

bool ThreadPriority::GetEffectivePriority(int tid, Effective& out)
{
    Record* record = Find(resolve(tid));
    if (record == nullptr) {
        return false;
    }
    // Acquire: the fields read below are at least as new as the version.
    out.version = __atomic_load_n(&record->version, __ATOMIC_ACQUIRE);
    out.priority = effectiveOf(record->data);
    return true;
}

bool ThreadPriority::ChangedSince(int tid, unsigned long version)
{
    Record* record = Find(resolve(tid));
    qvMemoryBarrier();
    return record != nullptr && qvAtomicGet32(&record->version) != version;
}

void ThreadPriority::DumpRecord(std::ostream& os, Record& record)
{
    const int tid = static_cast<int>(qvAtomicGet32(&record.key));
    const Inheritance inheritance = inheritanceOf(record.data);
    int osPriority = -1;
    vxworks_task_priority_raw_get(tid, &osPriority);
    const char* name = vx::taskName(tid);
    os << " Thread (" << HexPrint{static_cast<UINT32>(tid), 2} << ") '" << (name != nullptr ? name : "INVALID THREAD")
       << "' Base priority = " << valueOf(record.data.basePriority)
       << " Inherited priority = " << inheritance.inheritedPriority
       << " Code path priority = " << valueOf(record.data.codePathPriority);
    if (name != nullptr) {
        const unsigned long long onProc = getOnProcTime(tid);
        os << " Total onproc time = ";
        TimeDumper(ticksToUs(onProc), 2).dump(os, 2);
    }
    if (inheritance.inheritCount != 0) {
        os << " InheritCount = " << inheritance.inheritCount << " Inherited priority = " << osPriority << std::endl;
    } else {
        os << std::endl;
    }
}

std::ostream& ThreadPriority::Dump(std::ostream& os, bool all)
{
    os << "Thread base priorities:" << std::endl;
    int token = mLock.ReadLock();
    for (Segment* segment = mFirst; segment != nullptr; segment = segment->Next()) {
        qvMemoryBarrier();
        for (Record& record : segment->slots) {
            if (qvAtomicGet32(&record.key) == 0) {
                continue;
            }
            qvMemoryBarrier();
            if (all || inheritanceOf(record.data).inheritCount != 0) {
                DumpRecord(os, record);
            }
        }
    }
    os << "Thread priority dump complete:" << std::endl;
    mLock.ReadUnlock(token);
    return os;
}

int taskPrioritySelfSetSc(int newPri)
{
    IXO_ASSERT_CMP("newPri", newPri, >=, "0", 0);
    int rc = zelko::abi::ixoSyscall(zelko::abi::kSetPrioritySelfScSlot, newPri);
    if (rc >= 0) {
        return rc;
    }
    const int error = errno;
    traceSyscallFailure("taskPrioritySelfSetSc", " with newPri " + std::to_string(newPri), rc, error);
    IXO_ASSERT_CMP("rc", rc, >=, "0", 0);
    return rc;
}

int taskPrioritySelfGetSc(int* pri)
{
    UINT32 current = static_cast<UINT32>(-1);
    int rc = zelko::abi::ixoSyscall(zelko::abi::kGetPrioritySelfScSlot, zelko::abi::ixoSyscallArg(&current));
    if (rc < 0) {
        const int error = errno;
        traceSyscallFailure("taskPrioritySelfGetSc", "", rc, error);
        IXO_ASSERT_CMP("rc", rc, >=, "0", 0);
    }
    IXO_ASSERT_CMP("pri", static_cast<int>(current), >=, "0", 0);
    *pri = static_cast<int>(current);
    return rc;
}

namespace {

// How the operating system's priority of a thread is set: the caller's own
// through the kernel's system call, another thread's directly.
using PrioritySetter = int (*)(int tid, int priority);

int setOwnPriority(int, int priority) { return taskPrioritySelfSetSc(priority); }

// Gives the operating system the priority the thread's record adds up to.
// Another thread may change the record meanwhile and set the priority from
// its own reading; a reading that turns out stale is done again, so the
// last setter always sets what the record says now.
int applyRecordedPriority(int tid, PrioritySetter setPriority)
{
    ThreadPriority* table = ThreadPriority::GetInstance();
    for (;;) {
        ThreadPriority::Effective effective{};
        if (!table->GetEffectivePriority(tid, effective)) {
            return OK;
        }
        int rc = setPriority(tid, effective.priority);
        if (rc != OK || !table->ChangedSince(tid, effective.version)) {
            return rc;
        }
    }
}

struct Target {
    int tid;
    PrioritySetter setPriority;
};

Target targetOf(int tid)
{
    int me = selfId();
    return tid == 0 || tid == me ? Target{me, setOwnPriority} : Target{tid, vx::taskPrioritySet};
}

void reportFailure(const char* format, int tid) { printf(format, threadNameOf(tid)); }

void reportCodePathVariable(int* priority, int least)
{
    IXO_ASSERT_CMP("priority", priority, !=, "__null", nullptr);
    if (least > 0) {
        IXO_ASSERT_CMP("*priority", *priority, >, "0", 0);
    } else {
        IXO_ASSERT_CMP("*priority", *priority, >=, "0", 0);
    }
    IXO_ASSERT_CMP("*priority", *priority, <=, "255", kLeastUrgent);
}

// Every section passes here: the sound variable costs two compares.
inline void checkCodePathVariable(int* priority, int least)
{
    if (priority == nullptr || *priority < least || *priority > kLeastUrgent) {
        reportCodePathVariable(priority, least);
    }
}

// Sets the caller's section floor. The operating system hears of it only
// when the priority the record adds up to moves: a floor less urgent than
// what the thread runs at already would cost a system call that sets the
// same priority again. A lender that changes the record meanwhile applies
// its own change (applyRecordedPriority).
void changeCodePathPriority(ThreadPriority* table, int self, int codePath)
{
    if (!table->ChangeCodePathPriority(self, codePath)) {
        return;
    }
    int rc = applyRecordedPriority(self, setOwnPriority);
    IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
}

} // namespace

int vxworks_task_priority_raw_get(int tid, int* pri)
{
    return tid == 0 ? taskPrioritySelfGetSc(pri) : vx::taskPriorityGet(tid, pri);
}

int vxworks_task_priority_get(int tid, int* pri)
{
    *pri = ThreadPriority::GetInstance()->GetThreadPriority(tid);
    return 0;
}

int vxworks_task_priority_set(int tid, int priority)
{
    Target target = targetOf(tid);
    ThreadPriority::GetInstance()->SetThreadPriority(target.tid, priority);
    int rc = applyRecordedPriority(target.tid, target.setPriority);
    if (rc != OK) {
        reportFailure("Failed to set thread priority for '%s'\n", target.tid);
    }
    return rc;
}

int vxworks_task_priority_inherit(int tid, int priority)
{
    Target target = targetOf(tid);
    ThreadPriority* table = ThreadPriority::GetInstance();
    table->IncInheritedCount(target.tid, priority);
    int rc = applyRecordedPriority(target.tid, target.setPriority);
    if (rc != OK) {
        reportFailure("Failed to inherit thread priority for '%s'\n", target.tid);
        table->DecInheritedCount(target.tid);
    }
    return rc;
}

int vxworks_task_priority_disinherit(int tid)
{
    Target target = targetOf(tid);
    if (ThreadPriority::GetInstance()->DecInheritedCount(target.tid) != 0) {
        return 0;
    }
    int rc = applyRecordedPriority(target.tid, target.setPriority);
    if (rc != OK) {
        reportFailure("Failed to disinherit thread priority for '%s'\n", target.tid);
    }
    return rc;
}

void vxworks_code_path_priority_start(int* priority)
{
    checkCodePathVariable(priority, 1);
    ThreadPriority* table = ThreadPriority::GetInstance();
    const int self = selfId();
    const int old = table->GetCodePathPriority(self);
    if (old != 0 && old <= *priority) {
        *priority = old;
        return;
    }
    changeCodePathPriority(table, self, *priority);
    *priority = old;
}

void vxworks_code_path_priority_end(int* priority)
{
    checkCodePathVariable(priority, 0);
    ThreadPriority* table = ThreadPriority::GetInstance();
    const int self = selfId();
    const int current = table->GetCodePathPriority(self);
    IXO_ASSERT_CMP("curCodePathPriority", current, !=, "0", 0);
    if (current == *priority) {
        return;
    }
    if (*priority != 0) {
        IXO_ASSERT_CMP("curCodePathPriority", current, <, "*priority", *priority);
    }
    changeCodePathPriority(table, self, *priority);
}

namespace {

int dumpThreadPrioritiesCommandHandler(int argc, char** /*argv*/, std::ostream& out)
{
    ThreadPriority::GetInstance()->Dump(out, argc > 1);
    return 0;
}

ConsoleCommand dumpThreadPrioritiesCommand("dumpThreadPriorities",
                                           "[verbose] Displays the base priority for every thread",
                                           dumpThreadPrioritiesCommandHandler, "", false);

void ThreadPriorityDiags(std::ostream& os)
{
    os << "These are the diags for the ThreadPriority tracker:" << std::endl;
    ThreadPriority::GetInstance()->Dump(os, true);
    os << std::endl;
}

DiagnosticHandler threadPriorityDiagnostics(ThreadPriorityDiags, "ThreadPriority", 105);

} // namespace
