// The kernel's side of the system calls and of the fatal-error policy that
// the process's failure report uses, as test programs stand in for the
// kernel. Every call prints a "[kernel]" line, so that a child process's
// output shows what reached the kernel and in which order.
#pragma once

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "abi/systemCallArgs.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/syscallLib.h"

namespace kernelstandin {

struct State {
    std::mutex lock;
    std::string previousReason = "No stored reboot reason - possible powerloss";
    std::vector<std::string> reasonsSet;
    std::vector<UINT32> wvControls;
    int debugModeQueries = 0;
    // What the calls answer.
    int setResult = 0;
    int getResult = 0;
    int debugModeResult = 0;
};

inline State& state()
{
    static State* s = new State;
    return *s;
}

inline int controlWVLogging(zelko::abi::controlWVLoggingScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().wvControls.push_back(args->startStop);
    printf("[kernel] controlWVLogging %u\n", args->startStop);
    return 0;
}

inline int setRebootReasonSc(zelko::abi::rebootReasonScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().reasonsSet.emplace_back(args->buf);
    printf("[kernel] setRebootReasonSc <%s>\n", args->buf);
    return state().setResult;
}

inline int getRebootReasonSc(zelko::abi::rebootReasonScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    snprintf(args->buf, zelko::abi::kRebootReasonSize, "%s", state().previousReason.c_str());
    return state().getResult;
}

// The mode is the error-reporting facility's debug mode flag.
inline int getDebugModeSc(zelko::abi::getDebugModeScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    ++state().debugModeQueries;
    bool lab = vx::edrIsDebugMode() != FALSE;
    printf("RTP getting ED&R state - currently set to %s mode\n", lab ? "Lab" : "Deployed");
    if (state().debugModeResult < 0) {
        return state().debugModeResult;
    }
    *args->debugMode = lab ? 1 : 0;
    return 0;
}

// Prints the fatal error's record and gives the error back to the process,
// as a kernel that neither stops nor deletes it would.
inline void rtpFatalPolicy(vx::EDR_RTP_INFO*)
{
    vx::EDR_ERROR_RECORD records[vx::EDR_LOG_CAPACITY];
    int n = vx::edrErrorLogGet(records, vx::EDR_LOG_CAPACITY);
    if (n == 0) {
        return;
    }
    const vx::EDR_ERROR_RECORD& r = records[n - 1];
    const char* base = strrchr(r.file, '/');
    printf("[kernel] fatal error kind 0x%x at %s, registers %s, address %p, message <%s>\n",
           static_cast<unsigned>(r.kind), base != nullptr ? base + 1 : r.file, r.hasRegs ? "saved" : "none",
           r.address, r.msg);
    fflush(stdout);
}

inline void install()
{
    using zelko::abi::controlWVLoggingScArgs;
    using zelko::abi::getDebugModeScArgs;
    using zelko::abi::rebootReasonScArgs;
    using zelko::abi::rebootReasonScArgs;
    vx::SYSCALL_RTN_TBL_ENTRY table[zelko::abi::kIxoSyscallSlots] = {};
    table[zelko::abi::kControlWVLoggingSlot] = {
        vx::syscallRoutine<controlWVLoggingScArgs, controlWVLogging>, 1, "controlWVLogging", 0};
    table[zelko::abi::kSetRebootReasonScSlot] = {
        vx::syscallRoutine<rebootReasonScArgs, setRebootReasonSc>, 1, "setRebootReasonSc", 0};
    table[zelko::abi::kGetRebootReasonScSlot] = {
        vx::syscallRoutine<rebootReasonScArgs, getRebootReasonSc>, 1, "getRebootReasonSc", 0};
    table[zelko::abi::kGetDebugModeScSlot] = {
        vx::syscallRoutine<getDebugModeScArgs, getDebugModeSc>, 1, "getDebugModeSc", 0};
    vx::syscallGroupRegister(zelko::abi::kIxoSyscallGroup, zelko::abi::kIxoSyscallGroupName,
                             zelko::abi::kIxoSyscallSlots, table, TRUE);
    vx::EDR_FATAL_POLICIES policies{};
    policies.rtp = rtpFatalPolicy;
    vx::edrFatalPoliciesSet(&policies);
}

} // namespace kernelstandin
