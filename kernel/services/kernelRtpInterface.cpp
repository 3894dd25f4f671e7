/*
 * Sets up the named message queues, shared memory regions and semaphores through which the kernel
 * and the RTP exchange messages, and hands out host request numbers. Three set-up functions fill
 * the globals below, which hold null until then. Two of them report 0 for success and -1 for
 * failure, while the one for semaphores and native queues reports 1 and 0. The request number
 * counter needs no set-up and takes no lock.
 */
#include "kernel/services/kernelRtpInterface.h"

#include <cstdio>

#include "abi/abiAssert.h"
#include "kernel/board/boardIdentification.h"
#include "platform/vx/sdLib.h"

using namespace zelko::abi;

MSG_Q_ID qvToRtpQ = nullptr;
MSG_Q_ID qvFromRtpQ = nullptr;
SEM_ID toRtpQSem = nullptr;
qvSgList* gSGL = nullptr;
// This and the next two point into one shared region at fixed offsets, so none of them can be
// released on its own.
_UsbRtpKernelRequestQueue* gUsbRequestQ = nullptr;
_UsbRtpKernelResponseQueue* gUsbResponseQ = nullptr;
_UsbRtpKernelResponseQueue* gMultiResponseQ = nullptr;
_UsbRtpKernelResponseQueue* gMultiResRelRespQ = nullptr;
SEM_ID SharedCommandSem = nullptr;
SEM_ID SharedResponseSem = nullptr;
SEM_ID SharedMultiResponseSem = nullptr;
RtpKernelNativeRequestQueue SharedMultiCommandNativeQ = nullptr;
RtpKernelNativeRequestQueue SharedMultiResourceReleaseNativeQ = nullptr;
MSG_Q_ID DiskIOCompleteQ[kDiskIOCompleteQueues] = {};
// The last number handed out; starting from 0 makes the first request number 1.
UINT32 g_HostRequestID = 0;

namespace {

constexpr UINT32 kCoherentCopyBack = 859;
constexpr UINT32 kCopyBack = 347;

MSG_Q_ID openManagementQueue(const char* name)
{
    // With OM_EXCL the open fails when a queue of that name already exists, so a caller never
    // joins an old queue with messages left in it.
    return vx::msgQOpen(name, kMgmtQueueMessages, kMgmtQueueMessageSize, vx::MSG_Q_PRIORITY,
                        vx::OM_CREATE | vx::OM_EXCL | vx::OM_DELETE_ON_LAST_CLOSE, nullptr);
}

char* createRegion(const char* name, UINT32 size)
{
    void* virt = nullptr;
    // The region id is not kept; callers hold only the mapped address, or null when creation
    // failed.
    SD_ID id = vx::sdCreate(name, vx::SD_LINGER, size, 0, kernelRtpRegionAttributes(), &virt);
    return id != nullptr ? static_cast<char*>(virt) : nullptr;
}

SEM_ID openBinary(const char* name, vx::SEM_B_STATE state)
{
    // Without OM_EXCL an existing semaphore of that name is opened as it stands; `state` counts
    // only when this call creates it.
    return vx::semOpen(name, vx::SEM_TYPE_BINARY, state, vx::SEM_Q_PRIORITY, vx::OM_CREATE, nullptr);
}

void openCompletionQueues()
{
    for (unsigned slotNum = 0; slotNum < kDiskIOCompleteQueues; ++slotNum) {
        char name[64];
        snprintf(name, sizeof(name), kDiskIOCompleteQFormat, kDiskIOCompleteQName, slotNum);
        DiskIOCompleteQ[slotNum] = vx::msgQOpen(name, kDiskIOCompleteQueueMessages, kDiskIOCompleteMessageSize,
                                                vx::MSG_Q_FIFO, vx::OM_CREATE | vx::OM_DELETE_ON_LAST_CLOSE, nullptr);
        // The function returns nothing, so a queue that cannot be opened is reported here and not
        // to the caller.
        ABI_ASSERT(DiskIOCompleteQ[slotNum] != (MSG_Q_ID)0);
    }
}

} // namespace

UINT32 kernelRtpRegionAttributes()
{
    switch (getOXBoardType()) {
    case ZELKO_PIXOL:
    case ZELKO_TOLVEN:
    case ZELKO_PARVOLINE:
    case ZELKO_DURAKO:
        return kCoherentCopyBack;
    // A board type not listed above lands here, so a new board that needs the coherent attributes
    // must be added to the cases.
    default:
        return kCopyBack;
    }
}

int kernelRtpInterfaceInit()
{
    printf("Setup Kernel/RTP Messaging Interface\n");
    qvToRtpQ = openManagementQueue(kQvToRtpQName);
    if (qvToRtpQ == nullptr) {
        printf("Failed to create TO RTP queue\n");
        return -1;
    }
    qvFromRtpQ = openManagementQueue(kQvFromRtpQName);
    if (qvFromRtpQ == nullptr) {
        printf("Failed to create FROM RTP queue\n");
        return -1;
    }
    char* sgList = createRegion(kUsbSgListName, kUsbSgListSize);
    char* cmdResp = createRegion(kUsbCmdRespName, kUsbCmdRespSize);
    // Tested before any offset is added: a null base plus an offset would no longer compare equal
    // to null.
    if (sgList == nullptr || cmdResp == nullptr) {
        return -1;
    }
    gSGL = reinterpret_cast<qvSgList*>(sgList);
    gUsbRequestQ = reinterpret_cast<_UsbRtpKernelRequestQueue*>(cmdResp + kUsbRequestQueueOffset);
    gUsbResponseQ = reinterpret_cast<_UsbRtpKernelResponseQueue*>(cmdResp + kUsbResponseQueueOffset);
    gMultiResponseQ = reinterpret_cast<_UsbRtpKernelResponseQueue*>(cmdResp + kMultiResponseQueueOffset);
    printf("Initialising kernel<->RTP queues with %d entries in custom queues and %d entries in native VxWorks "
           "queues\n",
           int(kUsbRtpQueueSize), kNativeQueueMessages);
    printf("USB command/response Q's @ %p/%p\n", static_cast<void*>(gUsbRequestQ), static_cast<void*>(gUsbResponseQ));
    // Multi-issue commands share the USB request queue; only their responses have a queue of their
    // own.
    printf("MULTI ISSUE command/response Q's @ %p/%p\n", static_cast<void*>(gUsbRequestQ),
           static_cast<void*>(gMultiResponseQ));
    UsbQueueInitRequestQueue(gUsbRequestQ);
    UsbQueueInitResponseQueue(gMultiResponseQ);
    UsbQueueInitResponseQueue(gUsbResponseQ);
    // Created full, so the first task to take it does not block.
    toRtpQSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    if (toRtpQSem == nullptr) {
        printf("Unable to create binary semaphore to toRtpQSem exclusion!\n");
        return -1;
    }
    printf("FAST PATH QUEUING RTP INTERFACE ENABLED\n");
    printf("64-BIT HOST LBAs ENABLED\n");
    return 0;
}

// Uses a region of its own and nothing that kernelRtpInterfaceInit sets; the result codes are the
// same, 0 or -1.
int kernelRtpResourceReleaseInterfaceInit()
{
    printf("Setup Kernel/RTP Resource Release Messaging Interface\n");
    char* resRel = createRegion(kResRelName, kResRelSize);
    if (resRel == nullptr) {
        return -1;
    }
    gMultiResRelRespQ = reinterpret_cast<_UsbRtpKernelResponseQueue*>(resRel + kResRelResponseQueueOffset);
    printf("Initialising kernel<->RTP resource release queues with %d entries in custom queues and %d entries in "
           "native VxWorks queues\n",
           int(kUsbRtpQueueSize), kNativeQueueMessages);
    printf("MULTI ISSUE RESOURCE RELEASE Q @ %p\n", static_cast<void*>(gMultiResRelRespQ));
    UsbQueueInitResponseQueue(gMultiResRelRespQ);
    printf("FAST PATH QUEUING RTP RESOURCE RELEASE INTERFACE ENABLED\n");
    return 0;
}

// Returns 1 on success and 0 on failure, so a caller must not test it like the two functions
// above.
int CreateDataFastPathSemaphoresAndNativeQueues()
{
    SharedCommandSem = openBinary(kCommandSemName, vx::SEM_FULL);
    if (SharedCommandSem == nullptr) {
        printf("!!!!!! ERROR opening COMMAND semaphore\n");
        return 0;
    }
    SharedResponseSem = openBinary(kResponseSemName, vx::SEM_FULL);
    if (SharedResponseSem == nullptr) {
        printf("!!!!!! ERROR RESPONSE semaphore\n");
        return 0;
    }
    RtpKernelNativeRequestQueueInit(kMultiCommandNativeQName, &SharedMultiCommandNativeQ);
    RtpKernelNativeRequestQueueInit(kMultiResRelNativeQName, &SharedMultiResourceReleaseNativeQ);
    openCompletionQueues();
    // Starts empty, unlike the two semaphores above: when newly created, a take blocks until
    // somebody gives it.
    SharedMultiResponseSem = openBinary(kMultiResponseSemName, vx::SEM_EMPTY);
    if (SharedMultiResponseSem == nullptr) {
        printf("!!!!!! ERROR opening MULTI I/O RESPONSE semaphore\n");
        return 0;
    }
    return 1;
}

UINT32 ixoGetNextRequestID()
{
    // Relaxed order is enough for distinct numbers, but it orders no other memory: data passed
    // along with a number needs its own synchronisation.
    UINT32 current = __atomic_load_n(&g_HostRequestID, __ATOMIC_RELAXED);
    UINT32 next = 0;
    do {
        // Zero is never handed out: after 0xFFFFFFFF the sum wraps to 0 and 1 is used instead.
        // When another task changes the counter first, the failed exchange reloads `current`, and
        // `next` is worked out again from it, so two callers cannot get the same number until the
        // counter has wrapped.
        next = current + 1 == 0 ? 1 : current + 1;
    } while (!__atomic_compare_exchange_n(&g_HostRequestID, &current, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return next;
}
