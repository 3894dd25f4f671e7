// Argument records of the custom system-call group: the storage process
// fills them and passes their address; the kernel's routine reads them.
#pragma once

#include "abi/diskRawPacket.h"
#include "abi/ixoRegisterRecords.h"
#include "abi/syscallGroup.h"
#include "platform/vx/vxTypes.h"

namespace zelko::abi {

// Slots of the group, each named after the kernel routine it reaches.
constexpr int kSetMaxLunsScSlot = 0;
constexpr int kEnableIoScSlot = 1;
constexpr int kRebootScSlot = 2;
constexpr int kSetDebugModeSlot = 3;
constexpr int kControlWVLoggingSlot = 4;
constexpr int kFreeWJBufferSlot = 5;
constexpr int kPrintWJInfoSlot = 6;
constexpr int kSetTransportStateScSlot = 7;
constexpr int kGetSerialNumScSlot = 8;
constexpr int kSetMaxLbaScSlot = 9;
constexpr int kSetRebootReasonScSlot = 10;
constexpr int kGetRebootReasonScSlot = 11;
constexpr int kGetBattBootStateScSlot = 12;
constexpr int kAdmaXorScSlot = 13;
constexpr int kSetPCIBurstScSlot = 15;
constexpr int kChainedXorScSlot = 16;
constexpr int kGetPlatformScSlot = 17;
constexpr int kGetDebugModeScSlot = 18;
constexpr int kSetRTCTimeScSlot = 19;
constexpr int kPMUCommsScSlot = 20;
constexpr int kDiskDetectScSlot = 21;
constexpr int kHibernateScSlot = 24;
constexpr int kKernelInfoScSlot = 25;
constexpr int kTickGetScSlot = 26;
constexpr int kGetCpuIdScSlot = 27;
constexpr int kGetTimebaseScSlot = 28;
constexpr int kDiskIOScSlot = 29;
constexpr int kGetPrioritySelfScSlot = 30;
constexpr int kSetPrioritySelfScSlot = 31;
constexpr int kGetRebootRequiredStateScSlot = 32;
constexpr int kHardwareMemsetScSlot = 33;
constexpr int kGetHwRevisionScSlot = 34;
constexpr int kGetLxShutdownStatusScSlot = 35;
// Slots that are registered empty.
constexpr int kEmptySlots[] = {14, 22, 23};

// Argument records, as the routines receive them; each is 4-byte words.
struct setMaxLunsScArgs {
    UINT32 maxLuns; // the low 8 bits count
};

// What enableIoSc does, by `state`.
enum EnableIoState : UINT32 {
    kEnableIoInterfacesUp = 0,
    kEnableIoInterfacesDownForReboot = 1,
    kEnableIoLogSerial = 2,
    kEnableIoRtpReady = 3,
    kEnableIoRtpNotReady = 4,
};
struct enableIoScArgs {
    UINT32 state;
    UINT32 serialNum;
};

struct rebootScArgs {
    UINT32 ignored;
};

// 1 selects the lab mode of error detection and reporting, anything else
// the deployed mode.
struct setDebugModeScArgs {
    UINT32 mode;
};

struct controlWVLoggingScArgs {
    UINT32 startStop; // non-zero starts the event-trace logging, 0 stops it
};
// A J1 buffer the process has finished with.
struct freeWJBufferScArgs {
    void* buffer;
    UINT32 size;
};

// Transport state commands.
enum TransportStateCmd : UINT32 {
    kTransportEnable = 0,
    kTransportDisable = 1,
    kTransportFakeUp = 2,
    kTransportFakeDown = 3,
    kTransportInactive = 4,
    kTransportShutdown = 9,
};
struct setTransportStateScArgs {
    UINT32 cmd;
};

constexpr unsigned kSerialNumSize = 256;
struct getSerialNumScArgs {
    char* buf; // kSerialNumSize bytes
};

struct setMaxLbaScArgs {
    UINT32 lun; // below 256
    UINT32 maxLbaHigh;
    UINT32 maxLbaLow;
};

// The reboot reason: at most 255 characters and a terminator, in a buffer
// of kRebootReasonSize bytes.
constexpr unsigned kRebootReasonSize = 256;
struct rebootReasonScArgs {
    char* buf; // set: the new reason; get: filled with the stored one
};
struct getDebugModeScArgs {
    UINT32* debugMode; // 1 in lab mode, 0 in deployed mode
};

// Also the record of the disk-detection slot, whose `val` points at two
// words: the detected-drive and the powered-drive bitmaps.
struct getBattBootStateScArgs {
    UINT32* val;
};

struct setPCIBurstScArgs {
    UINT32 burstSize;
};

struct getPlatformScArgs {
    UINT32* platform;
};

// PMU commands; the records answered are those of abi/pmuRecords.h.
enum PmuCommand : UINT32 {
    kPmuLowPowerOn = 1,
    kPmuLowPowerOff = 2,
    kPmuGetState = 3,    // _pmuStateInfo
    kPmuGetTemps = 4,    // _pmuTempInfo
    kPmuGetVersions = 5, // PmuVersionPair
    kPmuForceShutdown = 6,
    kPmuDimming = 7,      // passedData: the front-panel dimming level
    kPmuGetVoltages = 11, // _pmuVoltageInfo
};
struct PMUCommsScArgs {
    UINT32 command;
    union {
        void* returnData;
        UINT32 passedData;
    } data;
};

// Hibernation control actions.
enum HibernateAction : UINT32 {
    kHibernateSetAllDirty = 0,
    kHibernateForceAllClean = 1,
    kHibernateSetForROMode = 2,
    kHibernateGetDone = 3, // into *state
    kHibernateFilesCleanUp = 4,
};
struct hibernateScArgs {
    UINT32 action;
    UINT32* state;
};

// The kernel information store, by entry name.
enum KernelInfoCmd : INT32 {
    kKernelInfoRead = 1,
    kKernelInfoWrite = 2,
};
struct kernelInfoScArgs {
    INT32 cmd;
    const char* name;
    void* buffer;
    INT32* len; // in: the buffer's size; out: the bytes moved
};
// The 4-byte kernel diagnostics mode; the kernel keeps the first byte.
constexpr const char* kKernelDiagsSetModeName = "/KernelDiags/SetMode";
// The board variant (4 bytes) and the six disk slots' types (24 bytes).
constexpr const char* kBoardTypeInfoName = "/HW/BoardType";
constexpr const char* kDiskSlotTypeInfoName = "/HW/GetDiskSlotType";
constexpr unsigned kBoardSlotTypes = 6;

// XOR and memset offload: at most 32 elements of at most 8 sources; the
// source table of a chained request has 8 slots per element.
struct admaXorScArgs {
    UINT32 sourceCount;
    void* const* src; // sourceCount source pointers
    void* dest;
    UINT32 bytes;
};
struct chainedXorScArgs {
    UINT32 elements;
    const UINT32* sourceCount; // per element
    void* const* srcPtr;       // 8 slots per element
    void* const* dest;         // per element
    const UINT32* bytes;       // per element
};
struct hardwareMemsetScArgs {
    void* vdest;
    UINT32 length;
    UINT32 lower; // the 64-bit pattern's low word
    UINT32 upper; // and its high word
};

struct tickGetScArgs {
    UINT32* ticks;
};
struct getCpuIdScArgs {
    UINT32* cpu; // counted from 0
};
struct getTimebaseScArgs {
    FastTickCount* fastTickCount;
};
struct getPrioritySelfScArgs {
    UINT32* curPri;
};
struct setPrioritySelfScArgs {
    UINT32 newPri;
};

struct diskIOScArgs {
    UINT32 diskIOdn; // the slot
    DiskRawPacket* diskIOpkt;
};

struct getRebootRequiredStateScArgs {
    UINT32* val;
};
struct getHwRevisionScArgs {
    UINT16* val;
};
struct getLxShutdownStatusScArgs {
    UINT32* status;
};

static_assert(sizeof(rebootReasonScArgs) == 4);
static_assert(sizeof(admaXorScArgs) == 16 && sizeof(chainedXorScArgs) == 20 && sizeof(hardwareMemsetScArgs) == 16);
static_assert(sizeof(tickGetScArgs) == 4 && sizeof(getCpuIdScArgs) == 4 && sizeof(getTimebaseScArgs) == 4);
static_assert(sizeof(getPrioritySelfScArgs) == 4 && sizeof(setPrioritySelfScArgs) == 4);
static_assert(sizeof(setMaxLunsScArgs) == 4 && sizeof(enableIoScArgs) == 8 && sizeof(rebootScArgs) == 4);
static_assert(sizeof(setDebugModeScArgs) == 4 && sizeof(freeWJBufferScArgs) == 8 &&
              sizeof(setTransportStateScArgs) == 4);
static_assert(sizeof(getSerialNumScArgs) == 4 && sizeof(setMaxLbaScArgs) == 12 && sizeof(getBattBootStateScArgs) == 4);
static_assert(sizeof(setPCIBurstScArgs) == 4 && sizeof(getPlatformScArgs) == 4 && sizeof(PMUCommsScArgs) == 8);
static_assert(sizeof(hibernateScArgs) == 8 && sizeof(kernelInfoScArgs) == 16 && sizeof(diskIOScArgs) == 8);
static_assert(sizeof(getRebootRequiredStateScArgs) == 4 && sizeof(getHwRevisionScArgs) == 4);
static_assert(sizeof(getLxShutdownStatusScArgs) == 4);

} // namespace zelko::abi
