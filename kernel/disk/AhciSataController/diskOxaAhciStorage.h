// The AHCI driver's records: one controller record per PCI Express AHCI
// controller, one drive record per implemented port, the AHCI memory
// structures the controller reads and writes, the command descriptor every
// command is built in and the messages between the driver's tasks; and the
// state all parts of the driver share. Set-up, command issue, completion,
// port reset, power and block devices have headers of their own beside this
// one.
#pragma once

#include <cstddef>

#include "kernel/disk/diskTypes.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/spinLockLib.h"
#include "platform/vx/vxBus.h"
#include "platform/vx/vxTypes.h"
#include "platform/vx/wdLib.h"

// --- Sizes ---

constexpr int kAhciMaxCommandSlots = 32;
constexpr int kAhciMaxPrdEntries = 512;
constexpr UINT32 kAhciCommandListBytes = 1024;
constexpr UINT32 kAhciRecvFisBytes = 256;
constexpr UINT32 kAhciCommandTableBytes = 8320;
constexpr UINT32 kAhciPortRegsOffset = 0x100;
constexpr UINT32 kAhciPortRegsStride = 0x80;
// More than 4 MiB in one PRD entry does not fit its byte count.
constexpr UINT32 kAhciPrdMaxBytes = 0x400000;
constexpr UINT32 kAhciPrdInterrupt = 0x80000000;
constexpr UINT32 kAhciMaxDrivesPerController = 32;
// ahciDrvStruct's reach: the disk slots of every board.
constexpr UINT32 kAhciDrvStructSlots = 10;
constexpr UINT32 kAhciNoSlot = 0xFFFFFFFF;

// --- AHCI registers the driver uses ---

// Generic block (offsets from the BAR).
constexpr UINT32 kAhciRegCap = 0x00;
constexpr UINT32 kAhciRegGhc = 0x04;
constexpr UINT32 kAhciRegIs = 0x08;
constexpr UINT32 kAhciRegPi = 0x0C;
// Port block (offsets from the drive's regsAddr).
constexpr UINT32 kAhciRegPxClb = 0x00;
constexpr UINT32 kAhciRegPxClbu = 0x04;
constexpr UINT32 kAhciRegPxFb = 0x08;
constexpr UINT32 kAhciRegPxFbu = 0x0C;
constexpr UINT32 kAhciRegPxIs = 0x10;
constexpr UINT32 kAhciRegPxIe = 0x14;
constexpr UINT32 kAhciRegPxCmd = 0x18;
constexpr UINT32 kAhciRegPxTfd = 0x20;
constexpr UINT32 kAhciRegPxSig = 0x24;
constexpr UINT32 kAhciRegPxSsts = 0x28;
constexpr UINT32 kAhciRegPxSctl = 0x2C;
constexpr UINT32 kAhciRegPxSerr = 0x30;
constexpr UINT32 kAhciRegPxSact = 0x34;
constexpr UINT32 kAhciRegPxCi = 0x38;

// PxCMD bits.
constexpr UINT32 kAhciPxCmdSt = 0x1;
constexpr UINT32 kAhciPxCmdFre = 0x10;
constexpr UINT32 kAhciPxCmdCr = 0x8000;
// PxIS causes.
constexpr UINT32 kAhciPxIsOfs = 0x01000000;
constexpr UINT32 kAhciPxIsPrcs = 0x00400000;
constexpr UINT32 kAhciPxIsTfes = 0x40000000;
// Host bus fatal, host bus data and interface fatal errors.
constexpr UINT32 kAhciPxIsFatalMask = 0x38000000;
// PxSSTS interface power management: bits 11:8.
constexpr UINT32 kAhciSstsIpmShift = 8;
constexpr UINT32 kAhciSstsIpmMask = 0xF00;
constexpr UINT32 kAhciIpmActive = 1;
constexpr UINT32 kAhciIpmNoDevice = 0;

// --- AHCI memory structures (little-endian hardware formats) ---

struct diskOxaAhciCmdList {
    UINT32 flagsPrdLength; // 4:0 FIS dwords, 5 ATAPI, 6 write, 7 prefetch, 8 reset, 10 clear busy, 31:16 PRDs
    UINT32 prdByteCount;
    UINT32 cmdTableAddr;
    UINT32 cmdTableAddrHigh;
    UINT32 reserved[4];
};
static_assert(sizeof(diskOxaAhciCmdList) == 32);

struct diskOxaAhciPrd {
    UINT32 dataBaseAddr;
    UINT32 dataBaseAddrHigh;
    UINT32 reserved;
    UINT32 dataByteCountInterrupt; // 21:0 byte count - 1, 31 interrupt on completion
};
static_assert(sizeof(diskOxaAhciPrd) == 16);

struct diskOxaAhciCmdTable {
    UINT8 commandFis[64];
    UINT8 atapiCommand[16];
    UINT8 reserved[48];
    diskOxaAhciPrd prd[kAhciMaxPrdEntries];
};
static_assert(sizeof(diskOxaAhciCmdTable) == kAhciCommandTableBytes && offsetof(diskOxaAhciCmdTable, prd) == 128);

struct diskOxaAhciRecvFis {
    UINT8 dmaSetupFis[28];
    UINT8 reserved0[4];
    UINT8 pioSetupFis[20];
    UINT8 reserved1[12];
    UINT8 d2hRegisterFis[20];
    UINT8 reserved2[4];
    UINT8 setDeviceBitsFis[8];
    UINT8 unknownFis[64];
    UINT8 reserved3[96];
};
static_assert(sizeof(diskOxaAhciRecvFis) == kAhciRecvFisBytes && offsetof(diskOxaAhciRecvFis, pioSetupFis) == 32 &&
              offsetof(diskOxaAhciRecvFis, d2hRegisterFis) == 64 &&
              offsetof(diskOxaAhciRecvFis, setDeviceBitsFis) == 88 && offsetof(diskOxaAhciRecvFis, unknownFis) == 96);

// ATA IDENTIFY DEVICE data in its standard word layout.
struct diskOxaAhciParams {
    UINT16 words[256];
};
static_assert(sizeof(diskOxaAhciParams) == 512);

// IDENTIFY DEVICE words the driver reads.
enum : int {
    kIdentifyCylinders = 1,
    kIdentifyHeads = 3,
    kIdentifySectors = 6,
    kIdentifyMultipleCount = 47,
    kIdentifyCapabilities = 49,
    kIdentifyPioTiming = 51,
    kIdentifyDmaTiming = 52,
    kIdentifyValidity = 53,
    kIdentifyLbaCapacity = 60,
    kIdentifySingleDma = 62,
    kIdentifyMultiDma = 63,
    kIdentifyAdvancedPio = 64,
    kIdentifyQueueDepth = 75,
    kIdentifySataCapabilities = 76,
    kIdentifyCommandSets1 = 82,
    kIdentifyCommandSets2 = 83,
    kIdentifyCommandSetsEnabled1 = 85,
    kIdentifyCommandSetsEnabled2 = 86,
    kIdentifyUltraDma = 88,
    kIdentifyApmLevel = 91,
    kIdentifyLba48Capacity = 100,
};

// --- The command descriptor ---

enum AhciDirection : int { AHCI_NON_DATA = 0, AHCI_OUT_DATA = 1, AHCI_IN_DATA = 2 };

constexpr int AHCI_SRST_ON = 0x1;
constexpr int AHCI_SRST_OFF = 0x2;
constexpr int AHCI_NON_SEC_DATA = 0x4;
constexpr int AHCI_ATAPI = 0x8;
constexpr int AHCI_NCQ = 0x10;
constexpr int AHCI_WAIT_SPINUP = 0x20;

struct diskOxaAhciAtaCmd {
    UINT8 ataCommand;
    UINT16 ataFeature;
    UINT16 ataCount;
    UINT64 ataLba;
};

struct diskOxaAhciAtapiCmd {
    UINT8 atapiCommand;
    UINT8 atapiFeature;
    UINT8 cmdPkt[16];
};

struct diskOxaAhciCmd {
    union {
        diskOxaAhciAtaCmd ata;
        diskOxaAhciAtapiCmd atapi;
    } cmd;
    UINT32 bufLength;
    AhciDirection direction;
    void* data;
    int flags;
};

// --- Messages between the driver's tasks ---

constexpr UINT8 kAhciMsgAttach = 'A';
constexpr UINT8 kAhciMsgRemove = 'R';
constexpr UINT8 kAhciMsgError = 'E';

struct diskOxaAhciDrvCtrl;
struct diskOxaAhciDrive;
struct diskOxaAhciDev; // the drive's block device record
struct bio;

struct vxbAhciMsg {
    diskOxaAhciDrvCtrl* pCtrl;
    UINT8 drive;
    UINT8 msgId;
};
static_assert(sizeof(vxbAhciMsg) == 8);

struct ahciCommandCompletionMsg_s {
    diskOxaAhciDrive* accm_drive;
    UINT32 accm_index;
    DiskInterfaceReturnCode accm_code;
};
static_assert(sizeof(ahciCommandCompletionMsg_s) == 12);

constexpr int kAhciMonQueueMessages = 64;
constexpr int kAhciCompletionQueueMessages = 1024;

// --- Drive record ---

// A queued command's completion report.
struct asyncAhciCmd_s {
    UINT64 aac_start; // fast ticks when issued
    UINT32 aac_timeout_secs;
    zelko::abi::DiskIOCompleteMessage aac_msg;
};

enum : UINT8 {
    kAhciStateReady = 1,
    kAhciStateNoDrive = 2,
    kAhciStateInitFailed = 4,
    kAhciStateCreatingBlockDevice = 5,
    kAhciStateUndecided = 0xFF,
};
enum : UINT8 { kAhciTypeNone = 0, kAhciTypeAta = 1, kAhciTypeAtapi = 2 };
enum : int { kAhciPmActive = 1, kAhciPmStandby = 2, kAhciPmSleep = 3 };

using diskOxaAhciResetFunc = STATUS (*)(diskOxaAhciDrvCtrl* pCtrl, int drive, int mode);

struct diskOxaAhciDrive {
    void* regsAddr; // BAR + 0x100 + port x 0x80
    UINT32 portNum;
    diskOxaAhciDrvCtrl* pCtrl;

    diskOxaAhciCmdList* commandList;
    diskOxaAhciRecvFis* recvFis;
    diskOxaAhciCmdTable* commandTable;

    SEM_ID syncSem[kAhciMaxCommandSlots];
    SEM_ID muteSem;
    SEM_ID xbdMuteSem;
    SEM_ID tagMuteSem;
    SEM_ID queueSlotSem;
    SEM_ID monSyncSem;
    vx::spinlockIsr_t spinlock;

    int svcTaskId[kAhciMaxCommandSlots];
    SEM_ID diskOxaAhciBioReadySem;
    bio* bioQueueh;
    bio* bioQueuet;

    UINT32 cmdStarted;
    UINT32 cmdAsync;
    UINT32 cmdCompleted;
    UINT32 cmdTimedout;
    asyncAhciCmd_s asyncCmds[kAhciMaxCommandSlots];
    UINT32 lastCmd;

    diskOxaAhciParams param;
    int okMulti;
    int okIordy;
    int okDma;
    int okLba;
    int okLba48;
    INT16 okNcq;
    INT16 multiSecs;
    INT16 pioMode;
    INT16 singleDmaMode;
    INT16 multiDmaMode;
    INT16 ultraDmaMode;
    INT16 rwMode;
    INT16 rwPio;
    int rwDma;

    int cylinders;
    int heads;
    int sectors;
    int bytes;

    int intCount;
    UINT32 intStatus;
    UINT32 intError;
    int taskFileErrorCount;
    int timeoutErrorCount;

    WDOG_ID wdgId;
    int wdgOkay;

    DiskInterfaceReturnCode portError;
    int nextTag;
    int queuedMode;
    int queueDepth;
    UINT32 maxSectors;
    // IDENTIFY and SMART data land here: a whole cache line of its own.
    alignas(32) UINT8 alignedDmaBuffer[512];

    UINT8 state;
    UINT8 type;
    UINT32 initActive;
    int pmState;
    diskOxaAhciResetFunc Reset;
    diskOxaAhciDev* pAhciDev;
    UINT32 slot;
};

// --- Controller record ---

struct diskOxaAhciDrvCtrl {
    vx::VXB_DEVICE_ID pDev;
    UINT16 diskOxaAhciDevId;
    void* diskOxaAhciBar;
    void* regHandle;
    void* pAhciTypes;
    int useBlockWrapper;
    int installed;
    int numPorts;
    int numImpPorts;
    int numCommandSlots;
    int okNcq;
    diskOxaAhciDrive* drives;
    int wdgOkay;
    int semTimeout; // seconds
    int wdgTimeout; // ticks: the limit of every register poll
    const UINT32* configType;
    int svcTaskCount;
    UINT32 diskOxaAhciLbaTotalSecs[kAhciMaxDrivesPerController];
    UINT64 diskOxaAhciLba48TotalSecs[kAhciMaxDrivesPerController];
    int initialised;
};

// Per-drive configuration words: NCQ allowed, Ultra DMA, automatic DMA mode.
constexpr UINT32 kAhciConfigNcq = 0x1000;
constexpr UINT32 kAhciConfigUltraDma = 0xC00;
constexpr UINT32 kAhciConfigAutoDma = 23;
extern const UINT32 diskOxaAhciTypes[kAhciMaxDrivesPerController];

// --- Vendor PHY tables ---

struct ahciConfigInfo {
    int registerOffset;
    int value;
};

// --- Driver-wide state ---

extern diskOxaAhciDrive* ahciDrvStruct[kAhciDrvStructSlots];
extern int diskOxaAhciDrvInstalled;
extern int diskOxaAhciMonitorStarted;
extern int diskOxaAhciCompletionStarted;
extern int diskOxaAhciTimeoutStarted;
extern int useVmXlate;
extern int diskOxaAhciLimitToGen1;
extern int diskOxaAhciLimitToGen2;
extern int diskOxaAhciNoLimit;
extern int readVerifyEnabled;
extern MSG_Q_ID diskOxaAhciMonQueue;
extern MSG_Q_ID diskOxaAhciCompletionQueue;
extern const UINT32 diskOxaAhciBitMask[kAhciMaxCommandSlots];

// --- Register access of a controller ---

UINT32 diskOxaAhciRead(const diskOxaAhciDrvCtrl* pCtrl, UINT32 offset);
void diskOxaAhciWrite(const diskOxaAhciDrvCtrl* pCtrl, UINT32 offset, UINT32 value);
// A port register: `offset` within the drive's port block.
UINT32 diskOxaAhciPortRead(const diskOxaAhciDrive* pDrive, UINT32 offset);
void diskOxaAhciPortWrite(const diskOxaAhciDrive* pDrive, UINT32 offset, UINT32 value);

// A broken invariant of the driver's own bookkeeping: stores `text` as the
// reboot reason, records a fatal error at the caller's `line` and applies
// the kernel's fatal-error policy to the calling task.
void diskOxaAhciFatal(const char* text, int line);

// --- Status, bus addresses and the port monitor's queue ---

void getAhciDrvStatus(int* numDrives, UINT32* drvBitmask);
UINT32 diskOxaAhciVirtToPciAddr(const void* addr);
// Posts {pCtrl, drive, msgId} to the port monitor without waiting (a full
// queue drops it), from tasks and interrupt level alike.
void diskOxaAhciMonPost(diskOxaAhciDrvCtrl* pCtrl, int drive, UINT8 msgId);
