/*
 * Creates the one system manager on first use and carries its requests to the kernel. Reading the
 * reboot reason sets the flag that writing one tests, so the read must come first. The hibernate
 * and trace-logging calls return the kernel's result uninterpreted.
 */
#include "ixo/system/SystemManager.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "abi/objectNames.h"
#include "abi/systemCallArgs.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

using zelko::abi::kRebootReasonSize;

constexpr const char* kNoReasonText = "System call error - unable to retrieve";

} // namespace

SystemManager* SystemManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static SystemManager* instance = new SystemManager;
    return instance;
}

void SystemManager::GetLastRebootReason(char* buffer, unsigned int length)
{
    // The call gets an address but no size, so the buffer is full-sized even when the caller's is
    // shorter.
    char reason[kRebootReasonSize] = {};
    int rc = zelko::abi::ixoSyscall(zelko::abi::kGetRebootReasonScSlot, zelko::abi::ixoSyscallArg(reason));
    // Set before the result is checked, so a failed read or a zero length still enables later
    // writes.
    mRebootReasonReady = true;
    unsigned n = std::min(length, kRebootReasonSize);
    if (n == 0) {
        return;
    }
    if (rc != 0) {
        printf("System call [GET_REBOOT_REASON_SC] error, code = %d\n", rc);
        strncpy(buffer, kNoReasonText, n);
    } else {
        memcpy(buffer, reason, n);
    }
    // Either copy can fill all n bytes without a terminator; with length 8 the failure text
    // becomes "System " and the null.
    buffer[n - 1] = '\0';
}

void SystemManager::SetLastRebootReason(const char* reason) const
{
    if (!mRebootReasonReady) {
        return;
    }
    char text[kRebootReasonSize] = {};
    // Stopping one byte short keeps the initialiser's final zero, so an overlong reason is cut but
    // terminated.
    strncpy(text, reason, sizeof text - 1);
    int rc = zelko::abi::ixoSyscall(zelko::abi::kSetRebootReasonScSlot, zelko::abi::ixoSyscallArg(text));
    if (rc != 0) {
        printf("System call [SET_REBOOT_REASON_SC] error, code = %d\n", rc);
    }
}

std::ostream& SystemManager::DebugLine()
{
    return dbgStream << "**SystemManager**"
                     << ": ";
}

int SystemManager::HibernateControl(UINT32 action)
{
    return zelko::abi::ixoSyscall(zelko::abi::kHibernateScSlot, action, 0);
}

int SystemManager::ControlWvLogging(unsigned long control)
{
    return zelko::abi::ixoSyscall(zelko::abi::kControlWVLoggingSlot, static_cast<_Vx_usr_arg_t>(control));
}
