// The kernel's side of the channel to the storage process: it creates the
// shared regions with the command and response rings and the scatter list,
// the management queues, the fast-path doorbells, the native queues of the
// multi-issue path and the disk completion queues, and hands out request
// ids. The transports read the handles below.
#pragma once

#include "abi/kernelRtpObjects.h"
#include "abi/rtpKernelNativeQueue.h"
#include "abi/usbRtpKernelQueue.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"

extern MSG_Q_ID qvToRtpQ;
extern MSG_Q_ID qvFromRtpQ;
// Keeps the messages of one management exchange together on "/qvToRtpQ".
extern SEM_ID toRtpQSem;
extern qvSgList* gSGL;
extern _UsbRtpKernelRequestQueue* gUsbRequestQ;
extern _UsbRtpKernelResponseQueue* gUsbResponseQ;
extern _UsbRtpKernelResponseQueue* gMultiResponseQ;
extern _UsbRtpKernelResponseQueue* gMultiResRelRespQ;
extern SEM_ID SharedCommandSem;
extern SEM_ID SharedResponseSem;
extern SEM_ID SharedMultiResponseSem;
extern RtpKernelNativeRequestQueue SharedMultiCommandNativeQ;
extern RtpKernelNativeRequestQueue SharedMultiResourceReleaseNativeQ;
extern MSG_Q_ID DiskIOCompleteQ[zelko::abi::kDiskIOCompleteQueues];
extern UINT32 g_HostRequestID;

// The management queues, the two regions and their rings; 0 or -1.
[[nodiscard]] int kernelRtpInterfaceInit();
// "/resRel" and its ring; 0.
int kernelRtpResourceReleaseInterfaceInit();
// The doorbells and the native and completion queues; 1, or 0 on failure.
[[nodiscard]] int CreateDataFastPathSemaphoresAndNativeQueues();

// A fresh request id: the counter plus one, never 0.
UINT32 ixoGetNextRequestID();

// The memory attribute word of the channel's regions on this board.
UINT32 kernelRtpRegionAttributes();
