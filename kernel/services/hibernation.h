// Hibernation of the journal memory and the bring-down of the unit: every
// bring-down (power loss, forced shutdown, over-temperature, process fault,
// requested reboot) is one request word handed to the hibernation task.
#pragma once

#include "platform/vx/vxTypes.h"

// Request words.
constexpr UINT32 kHibRequestRtpFault = 0;   // the process faulted and is being deleted
constexpr UINT32 kHibRequestRunTime = 1;    // a run-time bring-down
constexpr UINT32 kHibRequestStartupRetry = 2;

// Why the unit is being brought down; set by the requester before it posts.
constexpr int kBringDownReasonNone = 0;
constexpr int kBringDownReasonForceDown = 1;
constexpr int kBringDownReasonOverTemp = 2;
constexpr int kBringDownReasonRedundancyLoss = 3;
extern int bringDownReason;

// The current request is a loss of mains power.
extern int AClossHib;
// 1 when this start-up restored the journals from their hibernation files.
extern int hibernationDone;

// The hibernation header's marks of the hibernated regions (only the
// header's clean flag is kept); 0 or -1.
// TODO(hibernation): the header and its regions.
int hibSetAllDirty();
int hibForceAllClean();
// Prepares a read-only start of the process; 0.
int hibSetForROMode();
// 1 when the header is marked clean.
int hibHeaderIsClean();
// Removes the flash reboot-reason file; 0.
// TODO(hibernation): the region files too.
int hibFilesCleanUp(int force);

void setHibernationDone(int done);
int getHibernationDone();

// Hands a bring-down request over without waiting; while one is pending a
// second is dropped. Safe at interrupt level. 0.
int hibTaskMsgQSend(int acLoss, UINT32 request);
