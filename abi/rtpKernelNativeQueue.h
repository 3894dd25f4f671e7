// The multi-issue path's native queues ("/multicommandNativeQ",
// "/multiResRelNativeQ"): whole 44-byte records, oldest first. A failed
// open, send or receive is a broken invariant and stops the caller.
#pragma once

#include "abi/kernelRtpRecords.h"
#include "platform/vx/msgQLib.h"

using RtpKernelNativeRequestQueue = MSG_Q_ID;
using RtpKernelNativeResponseQueue = MSG_Q_ID;

// Opens the queue of that name, creating it when it does not exist yet.
void RtpKernelNativeRequestQueueInit(const char* name, RtpKernelNativeRequestQueue* id);
void RtpKernelNativeResponseQueueInit(const char* name, RtpKernelNativeResponseQueue* id);

// Both wait as long as it takes.
void RtpKernelNativeRequestQueueSend(RtpKernelNativeRequestQueue id, const qvCmdBlock* cmd);
void RtpKernelNativeRequestQueueReceive(RtpKernelNativeRequestQueue id, qvCmdBlock* cmd);
void RtpKernelNativeResponseQueueSend(RtpKernelNativeResponseQueue id, const _qvCmdResp* resp);
void RtpKernelNativeResponseQueueReceive(RtpKernelNativeResponseQueue id, _qvCmdResp* resp);
