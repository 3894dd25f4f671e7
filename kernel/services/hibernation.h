// Hibernation of the journal memory and the bring-down of the unit: every
// bring-down (power loss, forced shutdown, over-temperature, process fault,
// requested reboot) is one request word handed to the hibernation task.
#pragma once

#include "platform/vx/vxTypes.h"

// Request words.
constexpr UINT32 kHibRequestRtpFault = 0;   // the process faulted and is being deleted
constexpr UINT32 kHibRequestRunTime = 1;    // a run-time bring-down
constexpr UINT32 kHibRequestStartupRetry = 2;

// The current request is a loss of mains power.
extern int AClossHib;
// 1 when this start-up restored the journals from their hibernation files.
extern int hibernationDone;

void setHibernationDone(int done);
int getHibernationDone();

// Hands a bring-down request over without waiting; while one is pending a
// second is dropped. Safe at interrupt level. 0.
int hibTaskMsgQSend(int acLoss, UINT32 request);
