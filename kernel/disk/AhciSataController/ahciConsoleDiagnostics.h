// Kernel-shell diagnostics of the AHCI drives through the slot devices "/sata00"
// to "/sata05" and "/disk": single reads and writes with hex dumps, write-
// read-compare loops in tasks of their own, SMART read loops, a drive's
// configuration and its sector size. They overwrite drive contents and
// stay on the kernel shell.
#pragma once

#include "abi/diskRawPacket.h"
#include "platform/vx/vxTypes.h"

// The drives the tests reach: their argument indexes drvName.
constexpr int kAhciTestDrives = 6;
extern const char* const drvName[kAhciTestDrives];

// The scatter-gather packet dr, dwr and qdt share: 4144 bytes.
struct AhciTestSglPacket {
    zelko::abi::DiskRawPacket packet;
    zelko::abi::DiskSglElement list[zelko::abi::kDiskRawSglMax];
};
static_assert(sizeof(AhciTestSglPacket) == 4144);
extern AhciTestSglPacket sataSgl;

extern int tCount;
extern UINT64 dtestallStart;

constexpr int kAhciTestTaskPriority = 49;
constexpr UINT32 kAhciTestTimeoutSecs = 5;

// The task starters; each returns the task's id, or ERROR when refused.
int dr(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt);
int dwr(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt);
int qdt(int drive, UINT32 lba, UINT32 lbaSize, UINT32 numLba, int cnt);
int dtest(int drive, UINT32 lbaSize, int cnt);
int dSmartReadTest(int drive, int cnt);
// In the caller's task: OK or ERROR.
STATUS dSmartRead(int drive, int cnt);
void dtestall(int cnt, UINT32 lbaSize, int numdisks);

// The task bodies.
void drInternal(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt);
void dwrInternal(int drive, UINT32 lba, UINT32 lbaSize, UINT32 sectors, int cnt);
void qdtInternal(int drive, UINT32 lba, UINT32 lbaSize, UINT32 numLba, int cnt);
void dtInternal(int drive, UINT32 lbaSize, int cnt);

// A drive's record, identity and capacity.
STATUS driveConfigShow(int slot);
// Sets the drive record's sector size; ERROR for a slot without a record.
STATUS setAhciLbaSize(int slot, int lbaSize);
