// Console routines for looking at and nudging tasks and memory. They print
// through the board's polled print routine, so they work with interrupts
// locked; they are registered with the kernel shell under "bsp".
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kBspTaskListMax = 1000;
constexpr int kPrBarWidth = 78;

// Lists the tasks whose priority number is at most `highestPriority`.
void bspTaskList(int highestPriority);
// Pauses the calling task, then lists the tasks.
void bspDelayTaskInfo(int ticks, int highestPriority);
// Task 0 does nothing; a change the task refuses is printed as refused.
void bspAdjustPriByTID(TASK_ID task, int priority);
// A value of 0 or more is the new priority, -1 suspends the task. 0.
int bspTaskAdjust(const char* name, int value);
// `bytes` rounded up to whole words, four to a line.
void bspHexDump(const void* address, int bytes);
// The words a dump of `bytes` shows; 0 for none or fewer.
INT64 bspHexDumpWords(int bytes);
void prBar();
