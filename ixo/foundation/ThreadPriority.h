// Thread priorities. A thread runs at the most urgent of three reasons: its
// base priority (set by its creator or its scheduler), a priority inherited
// from a more urgent thread waiting for a lock it holds, and the floor of a
// code section it is in. The ThreadPriority table keeps the three per
// thread; the vxworks_task_priority_ and vxworks_code_path_priority_
// functions change them and give the operating system the priority they
// add up to, so that taking back an inheritance or leaving a section never
// drops a thread below what another reason still requires.
// Priorities are VxWorks numbers: 0 is the most urgent, 255 the least.
#pragma once

#include <ostream>

#include "ixo/foundation/LocalReadMutex.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/taskLib.h"

class ThreadPriority {
public:
    // The inheritance count and the inherited priority share one word, so
    // that lenders on different locks never lose each other's priority.
    struct Inheritance {
        UINT32 inheritCount;
        // The most urgent priority lent since the count was last 0; kept
        // when the count drops.
        UINT32 inheritedPriority;
    };
    struct _PRIORITY_DATA {
        QV_ATOMIC64 inheritance;
        QV_ATOMIC32 basePriority;
        // 0 while the thread is in no code section.
        QV_ATOMIC32 codePathPriority;
    };

    // The priority a thread's record asks for, with the record's change
    // count at the time it was read.
    struct Effective {
        int priority;
        unsigned long version;
    };

    static ThreadPriority* GetInstance()
    {
        // Never destroyed: threads ask for their priorities while the process exits.
        static ThreadPriority* instance = new ThreadPriority;
        return instance;
    }
    virtual ~ThreadPriority();

    // A thread id of 0 stands for the calling thread throughout.
    void SetThreadPriority(int tid, int priority);
    int GetThreadPriority(int tid)
    {
        Record* record = FindReported(tid, "GetThreadPriority", Missing::Hex);
        return record != nullptr ? static_cast<int>(qvAtomicGet32(&record->data.basePriority)) : 0;
    }
    void IncInheritedCount(int tid, int priority);
    // The count left after the decrement.
    int DecInheritedCount(int tid);
    unsigned GetInheritedCount(int tid);
    int GetInheritedPriority(int tid);
    void SetCodePathPriority(int tid, int priority);
    // The same; true when it moved the priority the record adds up to
    // (false for a thread without a record).
    bool ChangeCodePathPriority(int tid, int priority);
    // 0 for a thread in no section, and for a thread without a record.
    // Inline: every code section asks it of the caller's own record.
    int GetCodePathPriority(int tid)
    {
        Record* record = Find(tid != 0 ? tid : vx::taskIdSelf());
        return record != nullptr ? static_cast<int>(qvAtomicGet32(&record->data.codePathPriority)) : 0;
    }
    bool HasRecord(int tid);

    // False for a thread without a record.
    bool GetEffectivePriority(int tid, Effective& out);
    bool ChangedSince(int tid, unsigned long version);

    // With all false, only the threads that hold an inheritance.
    std::ostream& Dump(std::ostream& os, bool all);

private:
    ThreadPriority();
    ThreadPriority(const ThreadPriority&) = delete;
    ThreadPriority& operator=(const ThreadPriority&) = delete;

    // Records are never removed, and readers may find them without any
    // lock once read acquisitions are off, so the table is a chain of fixed
    // segments of open-addressed slots: a record is written before its key
    // publishes it, and a segment before its link does; nothing ever moves.
    struct Record {
        _PRIORITY_DATA data;
        QV_ATOMIC32 key; // the thread id, 0 while the slot is free
        // Counts every change, so that a priority set from an older reading
        // is noticed and done again.
        QV_ATOMIC32 version;
    };
    struct Segment;
    enum class Missing { Hex, Decimal };

    // The thread's last find: mostly its own record, asked for again and
    // again by the code sections it enters, and answered inline. A record,
    // once found, stays the record of its id.
    static inline thread_local int tLastTid = 0;
    static inline thread_local Record* tLastRecord = nullptr;
    Record* Find(int tid)
    {
        if (tid == tLastTid && tLastRecord != nullptr) {
            return tLastRecord;
        }
        return FindAndRemember(tid);
    }
    Record* FindAndRemember(int tid);
    Record* FindUnlocked(int tid);
    Record* Insert(int tid, int priority);
    void ReportMissing(const char* operation, Missing form, int tid);
    // The record, or the missing-record report of `operation` and null.
    Record* FindReported(int tid, const char* operation, Missing form)
    {
        tid = tid != 0 ? tid : vx::taskIdSelf();
        Record* record = Find(tid);
        if (record == nullptr) {
            ReportMissing(operation, form, tid);
        }
        return record;
    }
    void DumpRecord(std::ostream& os, Record& record);

    LocalReadMutex<AtomicOpLock> mLock;
    Segment* mFirst;
    QV_ATOMIC32 mCount = 0;
    QV_ATOMIC32 mSegments = 1;
};

// The system-call side: the caller's own operating-system priority.
int taskPrioritySelfSetSc(int newPri);
int taskPrioritySelfGetSc(int* pri);

// The operating system's current priority (tid 0: the caller).
int vxworks_task_priority_raw_get(int tid, int* pri);
// The recorded base priority; always 0.
int vxworks_task_priority_get(int tid, int* pri);
int vxworks_task_priority_set(int tid, int priority);
// Lends `priority` to the thread; the callers lend only a more urgent one.
int vxworks_task_priority_inherit(int tid, int priority);
int vxworks_task_priority_disinherit(int tid);

// Brackets a code section of the calling thread at a floor of urgency. The
// caller keeps one variable for the pair: it holds the section's priority
// before the start, and the value the end needs after it.
void vxworks_code_path_priority_start(int* priority);
void vxworks_code_path_priority_end(int* priority);

// The same bracket for the length of a scope.
class CodePathPriority {
public:
    explicit CodePathPriority(int priority) : mPriority(priority) { vxworks_code_path_priority_start(&mPriority); }
    ~CodePathPriority() { vxworks_code_path_priority_end(&mPriority); }
    CodePathPriority(const CodePathPriority&) = delete;
    CodePathPriority& operator=(const CodePathPriority&) = delete;

private:
    int mPriority;
};

// Priority-ceiling locking: the section starts before the lock is taken and
// ends after it is released, with the same priority variable.
template <typename L, auto lockFn>
void GenericLockPriorityCeiling(L& lock, int& priority)
{
    vxworks_code_path_priority_start(&priority);
    (lock.*lockFn)();
}

template <typename L, auto releaseFn>
void GenericLockReleasePriorityCeiling(L& lock, int& priority)
{
    (lock.*releaseFn)();
    vxworks_code_path_priority_end(&priority);
}
