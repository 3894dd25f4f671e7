// Drive diagnostics through the "/disk" device: the request helpers they share
// (interface and drive capabilities, drive status), the latency tests and
// profiles over twelve request sizes, a random-access test, the SSD fill-up
// performance test, freeing whole drives and the UNMAP/TRIM check. They
// overwrite drive contents and stay on the kernel shell.
#pragma once

#include <cstddef>

#include "kernel/disk/diskTurnTime.h"
#include "kernel/disk/diskVx2.h"

// The direction argument of the tests.
constexpr int kDiskTestRead = 0;
constexpr int kDiskTestWrite = 1;

// The sizes of a full latency test: 2048 blocks down to 1, halving.
constexpr UINT32 kDiskLatencyTestSizes = 12;
constexpr UINT32 kDiskLatencyTestRequests = 2048;

// One request size's results.
struct __attribute__((packed)) DiskLatencyResultRow {
    UINT32 lbaCount;
    UINT32 averageRate; // requests a second: 1 000 000 / microseconds
    UINT32 quickestRate;
    UINT32 slowestRate;
    UINT64 minDistance; // between the start blocks of consecutive requests
    UINT64 maxDistance;
    UINT64 totalDistance; // the average once the size is done
    UINT32 distanceCount;
};
static_assert(sizeof(DiskLatencyResultRow) == 44 && offsetof(DiskLatencyResultRow, minDistance) == 16 &&
              offsetof(DiskLatencyResultRow, distanceCount) == 40);

// One run of one direction.
struct DiskLatencyTestResults {
    char* testSummary; // "Read|Write <type> Rotating|Non-Rotating media <product>"
    DiskLatencyResultRow* table;
};
constexpr size_t kDiskLatencySummaryBytes = 128;

// --- "/disk" requests (fd of an open "/disk"; bit 0 of the flags traces) ---

// 0 with a copy of the answer in *interfaceCaps (the caller frees it), or -1.
int diskTestGetInterfaceCapabilities(int fd, Disk2InterfaceCapabilitiesRequest** interfaceCaps,
                                     UINT16 diskCommandFlags);
// 0 with the answered request (and its strings behind it) in
// *slotCapability (the caller frees it), or -1.
int diskTestGetDiskCapabilities(int fd, UINT32 slot, UINT16 diskCommandFlags,
                                Disk2DiskCapabilitesRequest** slotCapability);
// The ioctl's result.
int diskTestGetDiskStatus(int fd, UINT32 slot, UINT16 diskCommandFlags);

// --- Latency ---

// Twelve sizes of 2048 random requests; 0 with the results in
// *returnResults (free with diskTestFreeLatencyResults), or -1.
int disk2LatencyTest(int fd, UINT32 slot, int readWrite, const Disk2DiskCapabilitesRequest* cap,
                     DiskLatencyTestResults** returnResults);
// `numberOfTests` sizes from 2^(numberOfTests - 1) blocks, `repeatCount`
// requests each, into the caller's results (numberOfTests rows); 0 or -1.
int disk2LatencyProfileTest(int fd, UINT32 slot, int readWrite, UINT64 diskSize, UINT32 numberOfTests,
                            UINT32 repeatCount, DiskLatencyTestResults* returnResults);
// Read and write profiles of the slot, `repeats` times (0: once); 0 or -1.
int disk2Profile(UINT32 slot, UINT32 repeats);
void diskProfileAll(UINT32 repeats);
void showLatResults(UINT32 slot, UINT32 numberOfTests, int readWrite, const char* driveType, UINT32 rotationalSpeed,
                    const char* productId, const DiskLatencyTestResults* results);
// `testCycles` requests of `lbaCount` blocks at random blocks below
// `maxLba`; the slot's turn-time record into `results`. 0 or -1.
int disk2RandomTest(int fd, UINT32 slot, int readWrite, UINT32 lbaCount, UINT64 maxLba, UINT32 testCycles,
                    DiskTurnTimeSlotRecord* results);
// The results of `slots` slots (arrays of twelve-size results) as tab-
// separated text.
void diskTestDumpLatencyForExcel(UINT32 slots, const DiskLatencyTestResults* latResultsReads,
                                 const DiskLatencyTestResults* latResultsWrites);
void diskTestFreeLatencyResults(DiskLatencyTestResults* results);

// --- Freeing and SSD fill-up ---

void diskTestFree(UINT32 slot);
void diskTestFreeAll();
// Twenty fill phases, each followed by random 8-block writes; 0 or -1.
int diskSSDFillupPerformance(int fd, UINT32 slot, const Disk2DiskCapabilitesRequest* cap);
int diskTestOpenCloseTest(UINT32 flags);
int dt(UINT32 flags);

// --- UNMAP/TRIM ---

// Passes of 1 to 1024 blocks at n + offset (one pass of 1024 with trace):
// write, read back, free, judge what reads back. 0 when every pass worked,
// -1 otherwise.
int diskTestUnmapTrim(UINT32 slot, UINT32 offset, int trace);
