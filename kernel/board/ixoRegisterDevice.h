// The register device "/IXO_REGISTER", through which the storage process
// drives the board: LEDs and the LED sequencer, the capacity meter, the
// journal memory's battery, buttons, the over-temperature line, the boot
// count and flash image duplication, the fast tick counter and per-task
// on-processor time. Each ioctl command is a code and one 32-bit argument,
// a value or the address of a record in the caller's memory; records are
// checked before the device reads or writes them, and a bad one fails the
// call. Board-specific work goes through a table of twelve routines that
// the board support fills at start-up; the dispatcher knows no hardware.
#pragma once

#include "abi/ixoRegisterRecords.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

constexpr int kIxoRegisterMaxSlots = 16;

struct IxoRegisterInternalStatus {
    UINT32 boardVersionNumber;
    UINT32 boardStuffingOption;
    UINT32 debugModeEnabled;
    UINT32 numberOfSlots;
    const struct BoardInfoEntry* boardInformation;
    UINT32 supportedBoard;
    UINT8 powerLED;
    UINT8 BladeFaultLED;
    UINT8 SysFaultLED;
    UINT8 driveLEDs[kIxoRegisterMaxSlots];
    UINT8 drivePower[kIxoRegisterMaxSlots];
    UINT8 powerWaitLED;
};

struct IxoRegisterDevice {
    DEV_HDR deviceHeader;
    SEM_ID getAccess;
    IxoRegisterInternalStatus ixoStatus;
};

// --- Board information ---

// One entry of a board's information list: a value, or the address of a
// string or buffer; a list ends with id 0.
struct BoardInfoEntry {
    UINT32 id;
    uintptr_t data;
};

struct StuffingOptionList {
    UINT32 numberOfEntries;
    const BoardInfoEntry* const* stuffingOptions;
};

constexpr UINT32 NUMBER_OF_BOARD_VERSIONS = 4;
extern const StuffingOptionList boardInformation[NUMBER_OF_BOARD_VERSIONS];
extern zelko::abi::BoardInformationType informationTypes[zelko::abi::BOARD_INFO_ID_NUMBEROFIDS];

// The size of the information buffer of this status, and the buffer itself.
UINT32 ixoRegisterBoardInformationSize(const IxoRegisterInternalStatus& status);
void ixoRegisterWriteBoardInformation(const IxoRegisterInternalStatus& status, UINT8* buffer);

// --- The board's routines ---

using IxoRegisterRoutine = int (*)(void* argument);

enum IxoRegisterFunction {
    kIxoRegistersSetLEDs,
    kIxoRegistersSetSlotPower,
    kIxoRegistersSetDriveLED,
    kIxoRegistersSetPowerLED,
    kIxoRegistersSetBladeFaultLED,
    kIxoRegistersSetSysFaultLED,
    kIxoRegistersSetPowerWaitLED,
    kIxoRegistersLedSeqDefaultSet,
    kIxoRegistersLedSeqSpecSet,
    kIxoDMAFunctions,
    kIxoTaskTimerFunctions,
    kIxoSEEPROMFunctions,
    kIxoRegisterFunctionCount,
};

extern IxoRegisterRoutine ixoRegisterFunctionTable[kIxoRegisterFunctionCount];
// The last ioctl code received.
extern int lastFunction;
// What an entry that no board service fills holds: prints the last code.
int ixoRegisterDummyRoutine(void* argument);
// Runs the table's routine for the entry (the dummy while none is set).
int ixoRegisterCallFunction(IxoRegisterFunction entry, void* argument);

// --- Set-up ---

// The clear-disk button as sampled at start-up (1 = pressed) and the tick
// count at that moment.
extern int gbClearDiskButtonStatus1;
extern int gbClearDiskButtonTick1;

void ixoRegisterDriverEarlyInit();
void ixoRegisterEarlyInit();
// 0, or -1 when the driver cannot be installed or the device not created.
[[nodiscard]] int ixoRegisterSetupDevice(int suspendDebugAgent);
int ixoRegisterGetNumberOfDriveSlots();
// The entry's data when its type is known, else 0.
uintptr_t ixoRegisterGetBoardInformationEntry(int refresh, UINT32 id);
// The device record, or null before the device is created.
IxoRegisterDevice* ixoRegisterDeviceGet();

// --- Driver entry points ---

void* ixoRegisterDeviceOpen(DEV_HDR* device, const char* name, int flags, int mode);
STATUS ixoRegisterDeviceClose(void* value);
int ixoRegisterDeviceIoctl(void* value, int code, _Vx_ioctl_arg_t argument);

// Runs one command on the device record; the ioctl entry's work.
int ixoRegisterCommand(IxoRegisterDevice& device, UINT32 code, _Vx_ioctl_arg_t argument);

// Fills `status` from the board identity.
void ixoRegisterReadBoardIdentity(IxoRegisterInternalStatus& status);
