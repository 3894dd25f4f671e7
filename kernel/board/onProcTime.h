// Per-task on-processor time in fast ticks, accounted while the storage
// process has the accounting switched on through the register device. The
// operating system here keeps every task's processor time itself, so the
// accounting takes each task's reading when it starts and when it stops
// instead of hooking every task switch.
#pragma once

#include "abi/ixoRegisterRecords.h"
#include "platform/vx/vxTypes.h"

// The fast tick reading at which the accounting was last switched on, and
// the conversion factor it set.
extern UINT64 onProcMonitoringStart;
extern UINT64 onProcTicksPerMicrosecond;

// Takes a fast tick reading into the record and switches the accounting on.
void onProcTimeEnable(zelko::abi::FastTickCount* record);
void onProcTimeDisable();
// Task 0 is the caller; an unknown task changes nothing.
void onProcTimeReset(TASK_ID task);
// The accumulated fast ticks of the record's task, and the tick rate.
void onProcTimeGet(zelko::abi::FastTickCount* record);

// Console: prints one task's time; returns it in microseconds.
unsigned long onProcTimeShow(TASK_ID task);
void onProcTimeShowAll();
