#include "ixo/system/SystemManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "abi/systemCallArgs.h"

namespace {

using zelko::abi::kRebootReasonSize;

constexpr const char* kNoReasonText = "System call error - unable to retrieve";

_Vx_usr_arg_t word(const void* pointer) { return reinterpret_cast<_Vx_usr_arg_t>(pointer); }

} // namespace

SystemManager* SystemManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static SystemManager* instance = new SystemManager;
    return instance;
}

void SystemManager::GetLastRebootReason(char* buffer, unsigned int length)
{
    char reason[kRebootReasonSize] = {};
    int rc = zelko::abi::ixoSyscall(zelko::abi::kGetRebootReasonScSlot, word(reason));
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
    buffer[n - 1] = '\0';
}

void SystemManager::SetLastRebootReason(const char* reason) const
{
    if (!mRebootReasonReady) {
        return;
    }
    char text[kRebootReasonSize] = {};
    strncpy(text, reason, sizeof text - 1);
    int rc = zelko::abi::ixoSyscall(zelko::abi::kSetRebootReasonScSlot, word(text));
    if (rc != 0) {
        printf("System call [SET_REBOOT_REASON_SC] error, code = %d\n", rc);
    }
}

int SystemManager::ControlWvLogging(unsigned long control)
{
    return zelko::abi::ixoSyscall(zelko::abi::kControlWVLoggingSlot, static_cast<_Vx_usr_arg_t>(control));
}

// The uptime text is built from the process's seconds since start, which
// the time base does not offer yet.
const std::string& SystemManager::getUptimeString() const { return mUptimeText; }
