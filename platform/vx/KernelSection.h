// Kernel code run by a process task (a system call): while inside, the task
// acts for the kernel, and it is stopped or ended only once it leaves, so
// that it never leaves kernel state half changed or kernel locks held.
#pragma once

#include <atomic>
#include <optional>

#include "platform/vx/TaskControl.h"
#include "platform/vx/vxTypes.h"

namespace vx::detail {

// Tcb::sectionRequest: the stop or end that waits in the low bits, and the
// bit a stopper holds while it acts on the task outside any section.
enum SectionPending : UINT32 { kSectionNone, kSectionStop, kSectionEnd };
constexpr UINT32 kSectionPendingMask = 0x3;
constexpr UINT32 kSectionStopping = 0x4;

// A task orders its depth before its read of the request with a compiler
// barrier only: a stopper issues a process-wide memory barrier between
// claiming the request and reading the depth. Where the host refuses such
// barriers, tasks fence themselves (set once, when the library loads).
extern bool gSectionsFenceSelf;

inline void sectionOrder()
{
    if (gSectionsFenceSelf) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

// The rare paths: a stopper acts on the task, it was deleted, or a request
// waits at the end of its outermost section.
void sectionEnterWait(Tcb& self, UINT32 depth);
void sectionLeaveAct(Tcb& self);

// Entered and left inline, with plain stores of the depth.
class KernelSection {
public:
    KernelSection() : mSelf(tcbSelf())
    {
        const UINT32 depth = mSelf.sectionDepth.load(std::memory_order_relaxed);
        mSelf.sectionDepth.store(depth + 1, std::memory_order_relaxed);
        sectionOrder();
        if ((mSelf.sectionRequest.load(std::memory_order_acquire) & kSectionStopping) != 0 ||
            mSelf.deleted.load(std::memory_order_acquire)) {
            sectionEnterWait(mSelf, depth);
        }
    }
    ~KernelSection()
    {
        const UINT32 depth = mSelf.sectionDepth.load(std::memory_order_relaxed) - 1;
        mSelf.sectionDepth.store(depth, std::memory_order_release);
        if (depth != 0) {
            return;
        }
        sectionOrder();
        if ((mSelf.sectionRequest.load(std::memory_order_acquire) & kSectionPendingMask) != 0) {
            sectionLeaveAct(mSelf);
        }
    }
    KernelSection(const KernelSection&) = delete;
    KernelSection& operator=(const KernelSection&) = delete;

private:
    Tcb& mSelf;
};

// The loader building a process image's static objects on the process's
// initial task: it holds the host's loader lock meanwhile, so the task's
// stop or end waits, as for kernel code, until the load is done; what the
// objects create is the process's own.
class ImageLoadSection {
public:
    ImageLoadSection();
    ~ImageLoadSection();
    ImageLoadSection(const ImageLoadSection&) = delete;
    ImageLoadSection& operator=(const ImageLoadSection&) = delete;

private:
    KernelSection mSection; // entered first, left last
    UINT32 mOuterDepth;
};

// Runs a driver's routine. A driver is kernel code: a process's task that
// calls one is stopped or ended only once it returns, as at the end of a
// system call, so that it never leaves a driver's locks held.
template <class Routine, class... Args>
auto driverCall(Routine routine, Args... args)
{
    std::optional<KernelSection> section;
    if (const Tcb* self = tcbOfCaller(); self != nullptr && self->rtpId != 0) {
        section.emplace();
    }
    return routine(args...);
}

// Kernel code run on a process's task outside a system call (the fatal-error
// policy in a fault handler): what it creates and opens is the kernel's,
// while stops and ends still take effect at once.
class ActingForKernel {
public:
    ActingForKernel();
    ~ActingForKernel();
    ActingForKernel(const ActingForKernel&) = delete;
    ActingForKernel& operator=(const ActingForKernel&) = delete;
};

// Async-signal-safe: the caller is inside a kernel section (other than an
// image load's, whose code is the process's).
bool inKernelSection();

// The program the caller acts for: the kernel (0) inside a kernel section or
// while acting for the kernel, otherwise its task's process.
int currentProgram();

// Ends the caller's task without unwinding its stack (nothing of what it was
// doing runs on); never returns.
[[noreturn]] void taskEndSelf();

// Ends (or stops) a task now, or when it leaves its kernel section; the
// caller itself at the end of its outermost section, or now.
void taskEndSafe(TASK_ID tid);
void taskStopSafe(TASK_ID tid);
// The same for another task: the status of the end or stop, or OK while it
// waits for the task's section to end.
STATUS endOrStopOther(const TcbPtr& target, SectionPending what);

} // namespace vx::detail
