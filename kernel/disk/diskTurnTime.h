// Per-slot timing of the drives for performance work: the latency of each
// command (issue to completion), the drive's idle time between a completion
// and the next issue, and a histogram of latencies. Off by default; an
// adapter calls the issue and completion hooks, console tests switch the
// measuring on. Times are in the board's fast ticks.
#pragma once

#include "platform/vx/vxTypes.h"

struct DiskTurnTimeStatistics {
    UINT64 quickest;
    UINT64 slowest;
    UINT64 average;
    UINT64 total;
    UINT64 number;
};

// One slot's record, copied out whole by diskTurnTimeSlotGet.
struct DiskTurnTimeSlotRecord {
    UINT64 inTick;               // the latest issue
    UINT64 outTick;              // the latest completion, 0 before the first
    DiskTurnTimeStatistics turn; // completion to the next issue
    DiskTurnTimeStatistics lat;  // issue to completion
};

struct DiskLatencyScatterEntry {
    UINT32 thresholdInus;
    UINT64 thresholdInTicks;
    UINT32 count;
};

// Seven thresholds (1 us to 1 s, by tens) and a last bucket for the slower.
constexpr UINT32 kDiskLatencyScatterEntries = 8;

struct DiskTurnTimeData {
    UINT32 slotCount;
    int enableMonitor;
    DiskTurnTimeSlotRecord* diskTurnTimeTable;
    DiskLatencyScatterEntry** diskLatencyScatterTable;
    UINT32 scatterTableEntries;
    int* enableSlot;
    int initialised;
};
extern DiskTurnTimeData diskTurnTimeData;

// Allocates on first use, then clears every record, count and slot switch;
// 1 on success, 0 when an allocation failed.
int diskTurnTimeReset();
void diskTurnTimeEnableAll(int enable);
void diskTurnTimeEnableSlot(UINT32 slot, int enable);
// Hooks of an adapter: a command issued to, and completed by, the slot's drive.
void diskTurnTimeIn(UINT32 slot);
void diskTurnTimeOut(UINT32 slot);
// 1 with the slot's record copied, 0 for a slot outside the data.
int diskTurnTimeSlotGet(UINT32 slot, DiskTurnTimeSlotRecord* buffer);
void showDiskTurnTime(UINT32 slot);
void showDiskTurnTimeAll();
