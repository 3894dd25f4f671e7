// Hibernation of the journal memory and the bring-down of the unit: every
// bring-down (power loss, forced shutdown, over-temperature, process fault,
// requested reboot) is one request word handed to the hibernation task
// `tHibernate` (hibernationTask.h) through its queue, after the requester
// has set the bring-down reason.
#pragma once

#include "kernel/board/bringDown.h"
#include "kernel/services/hibernationHeader.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/vxTypes.h"

// Request words.
constexpr UINT32 kHibRequestRtpFault = 0;     // the process faulted and is being deleted
constexpr UINT32 kHibRequestRunTime = 1;      // a run-time bring-down
constexpr UINT32 kHibRequestStartupRetry = 2; // came up on battery: save at once

// Why the unit is being brought down (a kBringDownReason...); set by the
// requester before it posts.
extern int bringDownReason;

// The current request is a loss of mains power.
extern int AClossHib;
// 1 when this start-up restored the journals from their hibernation files.
extern int hibernationDone;
// A bring-down was asked for before the task's queue existed.
extern int earlyHibernation;
extern MSG_Q_ID HibTaskMsgQ;

void setHibernationDone(int done);
int getHibernationDone();

// A read-only start of the process: memory that survived is marked dirty
// again; after a restore only J2 is to be saved again. 0 or -1.
int hibSetForROMode();

// Hands a bring-down request over without waiting; while one is pending a
// second is dropped. Safe at interrupt level. 0.
int hibTaskMsgQSend(int acLoss, UINT32 request);
// Creates the task's queue and posts an early request; 0 or -1.
int hibTaskMsgQCreate();
// One request word, or -1 when there is no queue or none came in time.
int hibTaskMsgQWait(int timeout);
