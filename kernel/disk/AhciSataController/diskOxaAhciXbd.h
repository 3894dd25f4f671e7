// Block devices of the AHCI drives: every drive with a slot is published as
// a BLK_DEV whose routines issue READ/WRITE DMA EXT, wrapped in an extended
// block device "/sata%02.02d" (the drive's display number) whose requests
// are queued per drive and executed in arrival order by its service tasks
// "tAhciSv%d%d%d". Made once at connect; they live as long as the system.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskTypes.h"
#include "platform/vx/blkIo.h"
#include "platform/vx/semLib.h"
#include "platform/vx/xbdLib.h"

constexpr int kAhciXbdNameChars = 10;
constexpr int kAhciMaxPartitionNames = 24;
constexpr int kAhciSvcTaskPriority = 50;
constexpr int kAhciSvcTaskStack = 4096;
// The XBD creation handshake waits semTimeout x this many seconds.
constexpr int kAhciXbdCreateWaitFactor = 6;
// Attempts of a raw block transfer, one tick apart.
constexpr int kAhciRawBlkAttempts = 4;

struct diskOxaAhci_xbd {
    XBD xbd; // first: the XBD routines get this record back
    SEM_ID xbdSemId;
    char name[kAhciXbdNameChars];
    device_t device;
    UINT32 xbdInserted;
    int xbdInstantiated;
    diskOxaAhciDev* pAhciDev;
};

struct diskOxaAhciDev {
    BLK_DEV blkDev; // first: the BLK_DEV routines get this record back
    diskOxaAhciDrive* pDrive;
    diskOxaAhci_xbd diskOxaAhciXbd;
    int ctrl;
    int drive;
    int blkOffset;
    int nBlocks;
    char* pBuf;
    char* pBufEnd;
    int direction;
    int transCount;
    int errNum;
    int intReason;
    int status;
    int transSize;
};

extern const XBD_FUNCS diskOxaAhciXbdFuncs;

// Names and creates the drive's block device; devNames is a comma-separated
// list of up to 24 partition names. 0, or 1 on failure.
[[nodiscard]] int diskOxaAhciConfig(diskOxaAhciDrvCtrl* pCtrl, int drive, const char* devNames);
// The XBD device id, or NULLDEV.
[[nodiscard]] device_t diskOxaAhciXbdDevCreate(diskOxaAhciDrvCtrl* pCtrl, int drive, int nBlocks, int blkOffset,
                                               const char* name);
// nBlocks 0: every block from blkOffset. Null when the drive is not ready.
BLK_DEV* diskOxaAhciDevCreate(diskOxaAhciDrvCtrl* pCtrl, int drive, int nBlocks, int blkOffset);

// BLK_DEV routines: a disk code (0 success), 1 for refused arguments.
STATUS diskOxaAhciRawBlkRd(BLK_DEV* pDev, UINT64 lba, int numBlks, char* buffer);
STATUS diskOxaAhciRawBlkWr(BLK_DEV* pDev, UINT64 lba, int numBlks, char* buffer);
STATUS diskOxaAhciReset(BLK_DEV* pDev);
// 0 when the controller is installed, else 1.
STATUS diskOxaAhciStatus(BLK_DEV* pDev);

// XBD routines.
int diskOxaAhciXbdStrategy(XBD* xbd, bio* pBio);
int diskOxaAhciXbdIoctl(XBD* xbd, int command, void* arg);
// Not supported: 22.
int diskOxaAhciXbdDump(XBD* xbd, sector_t blkno, void* data, size_t size);

// Service task body: executes the drive's queued requests; never returns
// while the drive's request semaphore lives.
void diskOxaAhciXbdService(diskOxaAhciDrive* pDrive);
// The FIFO's head request, taken off the FIFO; null when empty.
bio* diskOxaAhciGetNextBio(diskOxaAhciDrive* pDrive);
void diskOxaAhciExecBio(diskOxaAhciDrive* pDrive, bio* pBio, int drive);
// Non-zero when the media changed.
int diskOxaAhciXbdMediaTest(XBD* xbd);
void diskOxaAhciXbdEject(XBD* xbd);
// 0, S_ioLib_MEDIA_CHANGED after an eject and re-attach, or 28.
int diskOxaAhciXbdTest(XBD* xbd);
void diskOxaAhciXbdDevCreateSyncHandler(UINT16 category, UINT16 type, void* eventData, void* userData);
// Console only: 0, or 1 when the drive's XBD was never instantiated.
int diskOxaAhciXbdDevRemove(diskOxaAhciDrvCtrl* pCtrl, int drive);
