#include "platform/vx/syscallLib.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/vx/KernelSection.h"
#include "platform/vx/errnoLib.h"

namespace vx {
namespace {

// The routines by slot. Every routine gets all eight words, so the counts
// of the table are not kept.
struct Group {
    int count;
    SyscallRoutine routines[kSyscallGroupSlots];
};

// Calls read a group without a lock: a group is replaced, never changed.
// Constant, so that a call reaches it without a guard.
constinit std::atomic<const Group*> gGroups[kSyscallGroups] = {};

SyscallRoutine routineFind(int callNumber)
{
    const unsigned group = static_cast<unsigned>(callNumber) / kSyscallGroupSlots;
    const unsigned slot = static_cast<unsigned>(callNumber) % kSyscallGroupSlots;
    if (group >= static_cast<unsigned>(kSyscallGroups)) {
        return nullptr; // a negative number too
    }
    const Group* g = gGroups[group].load(std::memory_order_acquire);
    return g != nullptr && slot < static_cast<unsigned>(g->count) ? g->routines[slot] : nullptr;
}

} // namespace

STATUS syscallGroupRegister(int groupNum, const char* /*groupName*/, int numRoutines,
                            const SYSCALL_RTN_TBL_ENTRY* routineTable, BOOL forceOverwrite)
{
    if (groupNum < 0 || groupNum >= kSyscallGroups || numRoutines < 0 || numRoutines > kSyscallGroupSlots ||
        (routineTable == nullptr && numRoutines > 0)) {
        return errorWith(S_syscallLib_INVALID_GROUP);
    }
    // Every group stays allocated: a replaced one may still be running.
    static auto* registered = new std::deque<Group>;
    static auto* registering = new std::mutex;
    std::lock_guard<std::mutex> lock(*registering);
    std::atomic<const Group*>& slot = gGroups[groupNum];
    if (slot.load() != nullptr && !forceOverwrite) {
        return errorWith(S_syscallLib_GROUP_EXISTS);
    }
    Group& group = registered->emplace_back();
    group.count = numRoutines;
    for (int i = 0; i < numRoutines; ++i) {
        group.routines[i] = routineTable[i].routine;
    }
    slot.store(&group, std::memory_order_release);
    return OK;
}

int syscall(_Vx_usr_arg_t arg1, _Vx_usr_arg_t arg2, _Vx_usr_arg_t arg3, _Vx_usr_arg_t arg4, _Vx_usr_arg_t arg5,
            _Vx_usr_arg_t arg6, _Vx_usr_arg_t arg7, _Vx_usr_arg_t arg8, int callNumber)
{
    SyscallRoutine routine = routineFind(callNumber);
    if (routine == nullptr) {
        return errorWith(VX_ENOSYS);
    }
    _Vx_usr_arg_t args[kSyscallArgs] = {arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8};
    detail::KernelSection section;
    return routine(args);
}

} // namespace vx
