// The register device "/IXO_REGISTER": the ioctl command codes and the
// records its commands take, as the storage process lays them in its own
// memory (little-endian). Every command is a code and one 32-bit argument,
// either the datum itself or the address of a record.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

constexpr UINT32 IXO_REGISTER_QVXX = 0x51560000;

enum IxoRegisterCommand : UINT32 {
    IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS = IXO_REGISTER_QVXX + 1,
    IXO_REGISTER_GET_REGISTER_STATUS = IXO_REGISTER_QVXX + 2,
    IXO_REGISTER_SET_REGISTER = IXO_REGISTER_QVXX + 3,
    IXO_IOCTL_SET_POWER_LED_2006 = IXO_REGISTER_QVXX + 4,
    IXO_IOCTL_SET_POWER_LED_2005 = IXO_REGISTER_QVXX + 5,
    IXO_REGISTER_SET_LED_COLOUR = IXO_REGISTER_QVXX + 6,
    IXO_REGISTER_SET_DRIVE_POWER = IXO_REGISTER_QVXX + 7,
    IXO_REGISTER_GET_DRIVE_POWER_STATUS = IXO_REGISTER_QVXX + 8,
    IXO_REGISTER_GET_BOOTBLOCK_INFORMATION = IXO_REGISTER_QVXX + 9,
    IXO_REGISTER_GET_BOARD_INFORMATION = IXO_REGISTER_QVXX + 10,
    IXO_REGISTER_ADD_LOG_ENTRY = IXO_REGISTER_QVXX + 11,
    IXO_REGISTER_ADD_EVENT_ENTRY = IXO_REGISTER_QVXX + 12,
    IXO_REGISTER_GET_LOG_FIRST_LOG_ENTRY = IXO_REGISTER_QVXX + 13,
    IXO_REGISTER_GET_NEXT_LOG_ENTRY = IXO_REGISTER_QVXX + 14,
    IXO_REGISTER_GET_BOARD_INFORMATION_BUFFER_SIZE = IXO_REGISTER_QVXX + 15,
    IXO_REGISTER_FAST_TICKS = IXO_REGISTER_QVXX + 16,
    IXO_REGISTER_ACCESS_REGISTER = IXO_REGISTER_QVXX + 17,
    IXO_REGISTER_CALL_TASK_TIMER = IXO_REGISTER_QVXX + 18,
    IXO_REGISTER_BLINK_INTERVAL_TIMER = IXO_REGISTER_QVXX + 19,
    IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL = IXO_REGISTER_QVXX + 20,
    IXO_REGISTER_WATCHDOG_TIMER = IXO_REGISTER_QVXX + 21,
    IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS = IXO_REGISTER_QVXX + 22,
    IXO_REGISTER_CLEAR_BOOT_COUNT = IXO_REGISTER_QVXX + 23,
    IXO_REGISTER_SET_CAPACITY_ALL_OFF = IXO_REGISTER_QVXX + 24,
    IXO_REGISTER_SET_BATTERY_POWER = IXO_REGISTER_QVXX + 25,
    IXO_REGISTER_SET_CAPACITY_LED_BITS = IXO_REGISTER_QVXX + 26,
    IXO_REGISTER_GET_OVERTEMP_STATUS = IXO_REGISTER_QVXX + 27,
    IXO_REGISTER_DMA_TRANSFER = IXO_REGISTER_QVXX + 28,
    IXO_REGISTER_GET_BUTTON_STATUS = IXO_REGISTER_QVXX + 29,
    IXO_REGISTER_DUP_FLASH_IMAGE = IXO_REGISTER_QVXX + 30,
    IXO_REGISTER_SEEPROM = IXO_REGISTER_QVXX + 31,
    IXO_REGISTER_SET_POWERWAIT_LED = IXO_REGISTER_QVXX + 32,
    IXO_REGISTER_SET_SLOT_LEDS_COLOUR = IXO_REGISTER_QVXX + 33,
    IXO_REGISTER_LED_BLADE_FAULT_SET = IXO_REGISTER_QVXX + 34,
    IXO_REGISTER_LED_SYS_FAULT_SET = IXO_REGISTER_QVXX + 35,
    IXO_REGISTER_LED_DEFAULT = IXO_REGISTER_QVXX + 36,
    IXO_REGISTER_LED_SEQUENCE = IXO_REGISTER_QVXX + 37,
    IXO_REGISTER_GET_ADMINRESET_STATUS = IXO_REGISTER_QVXX + 38,
    IXO_REGISTER_CHECK_GPIO_PINS_STATE = IXO_REGISTER_QVXX + 39,
};

// Legacy codes of the two power LED commands.
constexpr UINT32 IXO_IOCTL_SET_POWER_LED_LEGACY_2005 = 0x2005;
constexpr UINT32 IXO_IOCTL_SET_POWER_LED_LEGACY_2006 = 0x2006;

// LED colours.
enum IxoLEDStatusStates : INT32 {
    IXO_LED_OFF = 0,
    IXO_LED_RED = 1,
    IXO_LED_GREEN = 2,
    IXO_LED_AMBER = 3,
    IXO_LED_FLASH = 4,
    IXO_LED_XPAR = -1,
};

enum OnProcTaskTimerID : UINT32 {
    GET_FREE_RUNNING_TICKER = 0,
    ONPROC_TIMER_ENABLE = 1,
    ONPROC_TIMER_DISABLE = 2,
    ONPROC_TIMER_RESET = 3,
    ONPROC_TIMER_GETTIME = 4,
};

#pragma pack(push, 4)

// The fast tick counter and per-task on-processor time.
struct FastTickCount {
    UINT32 function; // OnProcTaskTimerID
    UINT32 taskID;
    UINT64 fastTickCount;
    UINT32 fastTicksPerSecond;
};
static_assert(sizeof(FastTickCount) == 20 && offsetof(FastTickCount, fastTickCount) == 8 &&
              offsetof(FastTickCount, fastTicksPerSecond) == 16);

#pragma pack(pop)

struct IxoDriveLedRecord {
    UINT32 slot;
    UINT32 colour;
};
static_assert(sizeof(IxoDriveLedRecord) == 8);

struct IxoDrivePowerStatusRecord {
    UINT32 slot;
    UINT32 state; // out
};
static_assert(sizeof(IxoDrivePowerStatusRecord) == 8);

struct IxoLedDefaultRecord {
    UINT32 id; // LED identifier mask
    UINT32 colour;
};
static_assert(sizeof(IxoLedDefaultRecord) == 8);

// One step of an LED sequence: the state to show (-1: the default) for
// `delta` system ticks.
struct ledstep {
    INT32 state;
    INT32 delta;
};

struct ledseq {
    INT32 numloops; // -1 for ever, 0 inactive
    INT32 numsteps; // 0 to 4
    INT32 currstep;
    INT32 nextstepdelta;
    ledstep step[4];
};
static_assert(sizeof(ledseq) == 48);

struct IxoLedSequenceRecord {
    UINT32 id;
    ledseq Seq;
};
static_assert(sizeof(IxoLedSequenceRecord) == 52 && offsetof(IxoLedSequenceRecord, Seq) == 4);

enum WatchDogTimerControl : UINT32 {
    WATCHDOG_NOT_SUPPORTED = 0,
    WATCHDOG_OK = 1,
    WATCHDOG_USE_RESET = 2,
    WATCHDOG_USE_NMI = 3,
    WATCHDOG_SET_TIMEOUT_IN_ms = 4,
    WATCHDOG_ENABLE = 5,
    WATCHDOG_DISABLE = 6,
    WATCHDOG_HEART_BEAT = 7,
};

// The result is written back into `command`.
struct WatchDogCommand {
    UINT32 command;
    UINT32 argument;
};
static_assert(sizeof(WatchDogCommand) == 8);

// The board information buffer (IXO_REGISTER_GET_BOARD_INFORMATION): for
// each entry its id (u32), then for a UINT32 the length 4 and the value,
// for a STRING its length and its characters (no terminator, no padding),
// for a BUFFER the buffer, whose first u32 holds its length.
enum BoardInformationDataID : UINT32 {
    BOARD_INFO_ID_UNKNOWN = 0,
    BOARD_INFO_ID_OS_NAME = 1,
    BOARD_INFO_ID_OS_TYPE = 2,
    BOARD_INFO_ID_OSVERSION = 3,
    BOARD_INFO_ID_CPUTYPE = 4,
    BOARD_INFO_ID_NUMBEROFSLOTS = 5,
    BOARD_INFO_ID_DBGMODEEN = 6,
    BOARD_INFO_ID_PERSISTCACHESTART = 7,
    BOARD_INFO_ID_PERSISTCACHESIZE = 8,
    BOARD_INFO_ID_RAMADDRESS = 9,
    BOARD_INFO_ID_RAMSIZE = 10,
    BOARD_INFO_ID_PCIADDRESS = 11,
    BOARD_INFO_ID_PCISIZE = 12,
    BOARD_INFO_ID_NUMOFLAN = 13,
    BOARD_INFO_ID_BOARDVER = 14,
    BOARD_INFO_ID_BOARDSTUFFOPTION = 15,
    BOARD_INFO_ID_PUBLICKEY = 16,
    BOARD_INFO_ID_SERIALNUMBER = 17,
    BOARD_INFO_ID_BASEMACADDRESS = 18,
    BOARD_INFO_ID_MAXSTUFFINGOPTION = 19,
    BOARD_INFO_ID_DESCRIPTION = 20,
    BOARD_INFO_ID_CHANNELTOSLOTMAPPINGTABLE = 21,
    BOARD_INFO_ID_FLASHSTART = 22,
    BOARD_INFO_ID_FLASHSIZE = 23,
    BOARD_INFO_ID_BSP_SPECIFIC = 24,
    BOARD_INFO_ID_PERSISTCACHEWIDTH = 25,
    BOARD_INFO_ID_SLOT_ID = 26,
    BOARD_INFO_ID_NODE_ID = 27,
    BOARD_INFO_ID_NUMBEROFIDS = 28,
};

enum BoardInformationType : UINT32 {
    BOARD_INFO_TYPE_UNKNOWN = 0,
    BOARD_INFO_TYPE_UINT32 = 1,
    BOARD_INFO_TYPE_STRING = 2,
    BOARD_INFO_TYPE_BUFFER = 3,
};

} // namespace zelko::abi
