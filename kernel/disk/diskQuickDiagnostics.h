// Quick drive checks from the kernel shell: readiness, a write-read-compare
// on every drive through the request path, capacity and identity queries,
// single reads, the controller count through a slot device, the device-
// statistics pages a drive offers, and a read latency run through the slot
// devices timed in a table of its own. Everything prints on the console.
#pragma once

#include "kernel/disk/diskTypes.h"

// The kernel shell topic of the disk tests.
constexpr const char* kDiskTestShellTopic = "diskTest";
constexpr const char* kDiskTestShellTopicDescription = "Disk tests (they overwrite drive contents)";

// The shell's own turn-time record of one slot, in fast ticks.
struct DiskShellTurnTime {
    UINT64 inTick;
    UINT64 outTick;
    UINT64 quickest; // all ones until the first request
    UINT64 slowest;
    UINT64 average;
    UINT64 total;
    UINT64 number;
};
extern DiskShellTurnTime turnTimeL[kDiskSlotsMax];

// TEST UNIT READY is retried at most this many times before a drive is
// given up as never ready.
constexpr UINT32 kDiskTestReadyPollsMax = 1000;
// The largest read readSec takes: its buffer holds two blocks.
constexpr UINT32 kDiskTestReadSecMax = 2;

// The banner, the readiness wait, then the quick and SGL tests.
void diskTests();
// Waits for every present drive to answer TEST UNIT READY; 1.
int makeDriveReadyTest();
// Writes, reads back and compares 8 blocks at 200 x slot on every drive;
// 1 when every drive passed, 0 otherwise.
int quickTest();
// Lists the ready drives and reports that its buffers cannot be had; 0.
int sglTest();
void capTest();
void inqTest();
// Reads `len` (at most 2) blocks at (high, low) with trace; OK or ERROR.
STATUS readSec(UINT32 slot, UINT32 highStartLBA, UINT32 lowStartLBA, UINT32 len);
// The controller configuration through "/sata00".
void drvTest();
int fred();

// 1000 reads of 32 blocks on every drive through its slot device, timed.
void diskLatencyTests();
void turnTimeInL(UINT32 slot);
void turnTimeOutL(UINT32 slot);
void showTurnTimeL();

// The device-statistics pages the drive in the slot offers.
void dtLogs(UINT32 slot);
