#include "kernel/services/fatalErrorPolicy.h"

#include <cstdio>

#include "kernel/services/customSystemCalls.h"
#include "platform/vx/taskLib.h"

int edrErrorInjectStub(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                       const char* text)
{
    return vx::edrErrorRecord(kind, fileName, lineNumber, regs, excInfo, address, text);
}

void edrKernelFatalPolicyHandler(vx::EDR_TASK_INFO* info)
{
    TASK_ID victim = info != nullptr && info->taskId != 0 ? info->taskId : vx::taskIdSelf();
    printf("task 0x%x has had a failure and has been stopped.\n", unsigned(victim));
    if (info != nullptr && info->msg != nullptr) {
        printf("%s\n", info->msg);
    }
    fflush(stdout);
    vx::taskSuspend(victim);
}

void kernelFatalError(const char* reason, const char* fileName, int lineNumber)
{
    setRebootReason(reason);
    printf("Kernel requested reboot\n");
    edrErrorInjectStub(kEdrFatalKernelError, fileName, lineNumber, nullptr, nullptr, nullptr, reason);
    vx::EDR_TASK_INFO info{};
    info.msg = reason;
    edrKernelFatalPolicyHandler(&info);
}
