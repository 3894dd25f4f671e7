#include "kernel/services/fatalErrorPolicy.h"

#include <cstdio>
#include <cstring>

#include "kernel/services/hibernation.h"
#include "kernel/services/rebootReason.h"
#include "platform/vx/intLib.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"

EdrPolicyHandlerHook edrPolicyHandlerHook = nullptr;

namespace {

constexpr const char* kBootRecordFile = "../edrStub.c";
constexpr int kBootRecordLine = 221;
constexpr int kBootTypeMask = 0x7;
constexpr int kSignalShift = 8;
constexpr int kSignalMask = 0xFF;

const char* bootText(int startType)
{
    switch (startType & kBootTypeMask) {
    case 0:
        return "System Booted - normal boot";
    case 1:
        return "System Booted - no autoboot";
    case 2:
        return "System Booted - cold boot";
    case 3:
        return "System Booted - cold no autoboot";
    case 4:
        return "System Booted - quick autoboot";
    case 6:
        return "System Booted - cold quick autoboot";
    default:
        return "System Booted";
    }
}

void hookCall(int facility, void* info, int debug)
{
    EdrPolicyHandlerHook hook = __atomic_load_n(&edrPolicyHandlerHook, __ATOMIC_ACQUIRE);
    if (hook != nullptr) {
        hook(facility, info, debug);
    }
}

bool labMode() { return vx::edrIsDebugMode() != FALSE; }

int debugFlag() { return vx::edrFlagsGet() & vx::EDR_FLAG_DEBUG; }

void taskStoppedLog(TASK_ID task, const char* msg)
{
    printf("task 0x%x has had a failure and has been stopped.\n", unsigned(task));
    if (msg != nullptr) {
        printf("%s\n", msg);
    }
    fflush(stdout);
}

int signalOf(const vx::EDR_RTP_INFO* info) { return (info->status >> kSignalShift) & kSignalMask; }

// The OS's stop or delete message for a process; a signal failure names
// its signal.
void rtpEndLog(RTP_ID rtp, int signal, bool deleted)
{
    if (signal != 0) {
        printf(deleted ? "RTP 0x%x has been deleted due to signal %d.\n"
                       : "RTP 0x%x has been stopped due to signal %d.\n",
               unsigned(rtp), signal);
    } else {
        printf(deleted ? "RTP 0x%x has had a failure and has been deleted.\n"
                       : "RTP 0x%x has had a failure and has been stopped.\n",
               unsigned(rtp));
    }
}

void rtpCoreDump(vx::EDR_RTP_INFO* info)
{
    printf("Started RTP corefile generation\n");
    edrCoreDumpRtpGenerate(info);
    printf("Finished RTP corefile generation\n");
    fflush(stdout);
}

// The process the policy acts on, and what it logs of it. A record without
// a process id stands for the current task's process.
RTP_ID rtpPolicyPrologue(vx::EDR_RTP_INFO* info, bool deleted)
{
    hookCall(vx::EDR_FACILITY_RTP, info, 0);
    if (info != nullptr && info->rtpId != 0) {
        rtpEndLog(info->rtpId, signalOf(info), deleted);
        return info->rtpId;
    }
    RTP_ID self = vx::rtpIdSelf();
    if (info != nullptr && info->msg != nullptr) {
        printf("%s: %s\n", rtpName(self), info->msg);
    }
    rtpEndLog(self, 0, deleted);
    return self;
}

// A host fault no program handles: recorded, then the policy of where it
// happened. A policy stops or ends the faulting task; a fault must not
// return to the faulting instruction unattended.
void hostFault(const vx::detail::FatalSignalInfo* fault)
{
    char msg[vx::EDR_MSG_LEN];
    snprintf(msg, sizeof(msg), "fatal signal %d in task %s at address %p", fault->signo, fault->taskName, fault->addr);
    if (fault->rtpId != 0) {
        edrErrorInjectStub(kEdrFatalRtpError, __FILE__, __LINE__, nullptr, nullptr, fault->addr, msg);
        vx::EDR_RTP_INFO info{
            fault->rtpId, fault->taskId, 0,  fault->signo << kSignalShift, fault->signo, nullptr, nullptr,
            fault->addr,  TRUE,          msg};
        edrRtpFatalPolicyHandler(&info);
        return;
    }
    if (fault->taskId != 0) {
        edrErrorInjectStub(kEdrFatalKernelError, __FILE__, __LINE__, nullptr, nullptr, fault->addr, msg);
        vx::EDR_TASK_INFO info{fault->taskId, 0, fault->signo, nullptr, nullptr, fault->addr, TRUE, msg};
        edrKernelFatalPolicyHandler(&info);
        return;
    }
    if (vx::intContext()) {
        edrErrorInjectStub(vx::EDR_FACILITY_INTERRUPT | vx::EDR_SEVERITY_FATAL, __FILE__, __LINE__, nullptr, nullptr,
                           fault->addr, msg);
        vx::EDR_INTERRUPT_INFO info{fault->signo, nullptr, nullptr, fault->addr, TRUE, msg};
        edrInterruptFatalPolicyHandler(&info);
        return;
    }
    edrErrorInjectStub(vx::EDR_FACILITY_INIT | vx::EDR_SEVERITY_FATAL, __FILE__, __LINE__, nullptr, nullptr,
                       fault->addr, msg);
    vx::EDR_INIT_INFO info{fault->signo, nullptr, nullptr, fault->addr, TRUE, msg};
    edrInitFatalPolicyHandler(&info);
}

} // namespace

int edrPolicyHandlerHookAdd(EdrPolicyHandlerHook hook)
{
    EdrPolicyHandlerHook expected = nullptr;
    if (__atomic_compare_exchange_n(&edrPolicyHandlerHook, &expected, hook, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        return 0;
    }
    return expected == hook ? 0 : -1;
}

int edrErrorPolicyHookRemove()
{
    return __atomic_exchange_n(&edrPolicyHandlerHook, nullptr, __ATOMIC_ACQ_REL) != nullptr ? 0 : -1;
}

EdrPolicyHandlerHook edrPolicyHandlerHookGet() { return __atomic_load_n(&edrPolicyHandlerHook, __ATOMIC_ACQUIRE); }

void edrStubInit()
{
    vx::edrErrorRecord(kEdrBootRecord, kBootRecordFile, kBootRecordLine, nullptr, nullptr, nullptr,
                       bootText(vx::sysStartType()));
}

int edrErrorInjectStub(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                       const char* text)
{
    // Recorded only: the caller applies the policy itself.
    return vx::edrErrorRecord(kind, fileName, lineNumber, regs, excInfo, address, text);
}

void edrKernelFatalPolicyHandler(vx::EDR_TASK_INFO* info)
{
    hookCall(vx::EDR_FACILITY_KERNEL, info, 0);
    bool named = info != nullptr && info->taskId != 0;
    TASK_ID victim = named ? info->taskId : vx::taskIdSelf();
    taskStoppedLog(victim, info != nullptr ? info->msg : nullptr);
    if (!labMode()) {
        hibTaskMsgQSend(0, kHibRequestRunTime);
    }
    // Stopping the caller holds it here until a debugger resumes it.
    vx::taskSuspend(named ? victim : 0);
}

void edrRtpFatalPolicyHandler(vx::EDR_RTP_INFO* info)
{
    if (labMode()) {
        RTP_ID rtp = rtpPolicyPrologue(info, false);
        rtpCoreDump(info);
        printf("LABMODE - RTP suspended and available for debugging\n");
        fflush(stdout);
        vx::rtpTaskAllStop(rtp);
        return;
    }
    rtpPolicyPrologue(info, true);
    rtpCoreDump(info);
    hibTaskMsgQSend(0, kHibRequestRtpFault);
    vx::rtpDelete(vx::rtpIdSelf(), 0, kEdrRtpDeleteStatus);
}

void edrInitFatalPolicyHandler(vx::EDR_INIT_INFO* info)
{
    hookCall(vx::EDR_FACILITY_INIT, info, debugFlag());
    fflush(stdout);
    vx::reboot(kEdrInitRebootType);
}

void edrInterruptFatalPolicyHandler(vx::EDR_INTERRUPT_INFO* info)
{
    hookCall(vx::EDR_FACILITY_INTERRUPT, info, debugFlag());
    fflush(stdout);
    vx::reboot(vx::BOOT_NORMAL);
}

const char* rtpName(RTP_ID rtp)
{
    vx::RTP_DESC desc{};
    if (vx::rtpInfoGet(rtp != 0 ? rtp : vx::rtpIdSelf(), &desc) != OK || desc.pathName == nullptr) {
        return "";
    }
    const char* slash = strrchr(desc.pathName, '/');
    return slash != nullptr ? slash + 1 : desc.pathName;
}

void edrCoreDumpRtpGenerate(vx::EDR_RTP_INFO* info)
{
    // The platform has no core-dump facility to hand the request to.
    (void)info;
}

void edrFatalPolicyInstall()
{
    static const vx::EDR_FATAL_POLICIES policies{edrKernelFatalPolicyHandler, edrInterruptFatalPolicyHandler,
                                                 edrInitFatalPolicyHandler, edrRtpFatalPolicyHandler};
    vx::edrFatalPoliciesSet(&policies);
    vx::detail::fatalSignalHookSet(hostFault);
}

void kernelFatalError(const char* reason, const char* fileName, int lineNumber)
{
    (void)setRebootReason(reason); // the reboot goes ahead whatever the store says
    printf("Kernel requested reboot\n");
    edrErrorInjectStub(kEdrFatalKernelError, fileName, lineNumber, nullptr, nullptr, nullptr, reason);
    vx::EDR_TASK_INFO info{};
    info.msg = reason;
    edrKernelFatalPolicyHandler(&info);
}
