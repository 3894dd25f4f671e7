// The register device's commands. A record the caller hands over is checked
// and copied into the kernel before use, and an answer is copied back only
// into memory the caller may write; a bad record, slot or count fails the
// call with EINVAL. Codes the device does not know, and the unsupported
// ones, set ENOTSUP and change nothing.
#include <cerrno>
#include <cstring>

#include "abi/ixoBoardServiceRecords.h"
#include "kernel/base/rtpMemory.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/board/flashUpgrade.h"
#include "kernel/board/hardwareWatchdogCommands.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/onProcTime.h"
#include "platform/vx/errnoLib.h"

using namespace zelko::abi;

namespace {

// The two records the board's DMA and SEEPROM services take.
constexpr size_t kServiceRecordBytes = sizeof(IxoDMATransferRecord);
static_assert(sizeof(IxoSEEPROMRecord) == kServiceRecordBytes);
constexpr int kPercentMax = 100;
constexpr UINT32 kPowerWaitLedMax = 4;

struct Command {
    IxoRegisterDevice& device;
    _Vx_ioctl_arg_t argument;
    IxoRegisterInternalStatus& status() { return device.ixoStatus; }
    void* address() const { return reinterpret_cast<void*>(argument); }
};

int invalid()
{
    errno = EINVAL;
    return ERROR;
}

// Copies the caller's record in; false when it may not be accessed as
// asked (a record that carries an answer back must be writable too).
template <typename Record>
bool readRecord(const Command& c, Record& record, int access = kRtpMemReadable)
{
    const auto* from = static_cast<const Record*>(c.address());
    return (access == kRtpMemReadable || rtpMemAccessible(from, sizeof(Record), access)) && rtpMemTakeIn(from, record);
}

// Copies an answer out; false when the caller's memory may not be written.
template <typename Record>
bool writeRecord(const Command& c, const Record& record)
{
    return rtpMemPutOut(static_cast<Record*>(c.address()), record);
}

int answer(const Command& c, UINT32 value) { return writeRecord(c, value) ? OK : invalid(); }

// Not supported: the call succeeds and says so in errno only.
int notSupported()
{
    errno = vx::VX_ENOTSUP;
    return OK;
}

int nothing(Command&) { return OK; }
int unsupported(Command&) { return notSupported(); }

int numberOfDriveSlots(Command& c) { return answer(c, c.status().numberOfSlots); }

int setPowerLed(Command& c)
{
    UINT8 colour = 0;
    if (!readRecord(c, colour)) {
        return invalid();
    }
    c.status().powerLED = colour;
    ixoRegisterCallFunction(kIxoRegistersSetPowerLED, &c.status().powerLED);
    return OK;
}

int setDriveLedsFromCodes(Command& c)
{
    static constexpr UINT8 kColourOfCode[4] = {3, 1, 2, 0};
    UINT32 codes = 0;
    if (!readRecord(c, codes)) {
        return invalid();
    }
    for (int slot = 0; slot < kIxoRegisterMaxSlots; ++slot) {
        UINT8 colour = kColourOfCode[(codes >> (2 * slot)) & 0x3];
        c.status().driveLEDs[slot] = colour;
        bspSetDriveLEDColor(slot, colour);
    }
    return OK;
}

int setLedColour(Command& c)
{
    IxoDriveLedRecord record{};
    if (!readRecord(c, record)) {
        return invalid();
    }
    if (record.slot < c.status().numberOfSlots) {
        ixoRegisterCallFunction(kIxoRegistersSetDriveLED, &record);
    } else if (record.slot == c.status().numberOfSlots) {
        ixoRegisterCallFunction(kIxoRegistersSetPowerLED, &record.colour);
    }
    return OK;
}

int setDrivePower(Command& c)
{
    ixoRegisterCallFunction(kIxoRegistersSetSlotPower, c.address());
    return OK;
}

int drivePowerStatus(Command& c)
{
    IxoDrivePowerStatusRecord record{};
    if (!readRecord(c, record, kRtpMemWritable) || record.slot >= kIxoRegisterMaxSlots) {
        return invalid();
    }
    record.state = c.status().drivePower[record.slot];
    return writeRecord(c, record) ? OK : invalid();
}

int boardInformationBuffer(Command& c)
{
    UINT32 size = ixoRegisterBoardInformationSize(c.status());
    if (!rtpMemAccessible(c.address(), size, kRtpMemWritable)) {
        return invalid();
    }
    ixoRegisterWriteBoardInformation(c.status(), static_cast<UINT8*>(c.address()));
    return OK;
}

int boardInformationSize(Command& c) { return answer(c, ixoRegisterBoardInformationSize(c.status())); }

int fastTicks(Command& c)
{
    FastTickCount record{};
    if (!readRecord(c, record, kRtpMemWritable)) {
        return invalid();
    }
    switch (record.function) {
    case GET_FREE_RUNNING_TICKER:
        bspGetFastTicks(&record);
        break;
    case ONPROC_TIMER_ENABLE:
        onProcTimeEnable(&record);
        break;
    case ONPROC_TIMER_DISABLE:
        onProcTimeDisable();
        return OK;
    case ONPROC_TIMER_RESET:
        onProcTimeReset(static_cast<TASK_ID>(record.taskID));
        return OK;
    case ONPROC_TIMER_GETTIME:
        onProcTimeGet(&record);
        break;
    default:
        return OK;
    }
    return writeRecord(c, record) ? OK : invalid();
}

int taskTimer(Command& c)
{
    ixoRegisterCallFunction(kIxoTaskTimerFunctions, c.address());
    return OK;
}

int capacityPercentage(Command& c)
{
    int percent = static_cast<int>(c.argument);
    percent = percent < 0 ? 0 : percent > kPercentMax ? kPercentMax : percent;
    bspSetCapacity(static_cast<UINT32>(percent));
    return OK;
}

int watchdog(Command& c)
{
    WatchDogCommand record{};
    if (!readRecord(c, record, kRtpMemWritable)) {
        return invalid();
    }
    processHardwareWatchdogCommands(&record);
    return writeRecord(c, record) ? OK : invalid();
}

int clearButtonStatus(Command& c)
{
    bool pressedAtBootAndNow = gbClearDiskButtonStatus1 != 0 && bspGetClearDiskButtonState() != 0;
    return answer(c, pressedAtBootAndNow ? 1 : 0);
}

int clearBootCount(Command&)
{
    flClearBootCount(fwActiveImageNum);
    if (FlashImageDuplicationEnabled()) {
        flDecideOnDupImage();
    }
    return OK;
}

int capacityAllOff(Command&)
{
    bspSetCapacityOff();
    return OK;
}

int batteryPower(Command& c)
{
    if (c.argument != 0) {
        bspEnablePsramBattery();
    } else {
        bspDisablePsramBattery();
    }
    return OK;
}

int capacityLedBits(Command& c)
{
    UINT32 value = static_cast<UINT32>(c.argument);
    bspSetCapacityLEDs(value >> 16, value & 0xFFFF);
    return OK;
}

int overTempStatus(Command& c) { return answer(c, bspIsOverTemp() != 0 ? 1 : 0); }

// The DMA and SEEPROM services read and answer in a record of their own.
int serviceRecord(Command& c, IxoRegisterFunction entry)
{
    UINT8 record[kServiceRecordBytes];
    if (!readRecord(c, record, kRtpMemWritable)) {
        return invalid();
    }
    ixoRegisterCallFunction(entry, record);
    return writeRecord(c, record) ? OK : invalid();
}

int dmaTransfer(Command& c) { return serviceRecord(c, kIxoDMAFunctions); }
int seeprom(Command& c) { return serviceRecord(c, kIxoSEEPROMFunctions); }

int buttonStatus(Command& c) { return answer(c, bspGetClearDiskButtonState() != 0 ? 1 : 0); }

int dupFlashImage(Command&)
{
    if (FlashImageDuplicationEnabled()) {
        flDupImage();
    }
    return OK;
}

int powerWaitLed(Command& c)
{
    UINT32 value = static_cast<UINT32>(c.argument);
    c.status().powerWaitLED = static_cast<UINT8>(value > kPowerWaitLedMax ? 0 : value);
    ixoRegisterCallFunction(kIxoRegistersSetPowerWaitLED, &c.status().powerWaitLED);
    return OK;
}

int slotLedsColour(Command& c)
{
    UINT32 complemented = 0;
    if (!readRecord(c, complemented)) {
        return invalid();
    }
    bspSetEachDriveLEDColors(bspGetLEDMask() & ~complemented);
    return OK;
}

int faultLed(Command& c, UINT8& field)
{
    UINT8 value = 0;
    if (!readRecord(c, value)) {
        return invalid();
    }
    field = value;
    ixoRegisterCallFunction(kIxoRegistersSetLEDs, &c.device);
    return OK;
}

int bladeFaultLed(Command& c) { return faultLed(c, c.status().BladeFaultLED); }
int sysFaultLed(Command& c) { return faultLed(c, c.status().SysFaultLED); }

int ledDefault(Command& c)
{
    IxoLedDefaultRecord record{};
    if (!readRecord(c, record)) {
        return invalid();
    }
    ixoRegisterCallFunction(kIxoRegistersLedSeqDefaultSet, &record);
    return OK;
}

int ledSequence(Command& c)
{
    IxoLedSequenceRecord record{};
    if (!readRecord(c, record)) {
        return invalid();
    }
    ixoRegisterCallFunction(kIxoRegistersLedSeqSpecSet, &record);
    return OK;
}

int gpioPinsState(Command& c) { return answer(c, static_cast<UINT32>(bspCheckGPIOPins())); }

using Handler = int (*)(Command&);

// By command number (the code less IXO_REGISTER_QVXX).
constexpr Handler kHandlers[] = {
    nothing,                // 0 IXO_REGISTER_QVXX
    numberOfDriveSlots,     // 1
    unsupported,            // 2 GET_REGISTER_STATUS
    unsupported,            // 3 SET_REGISTER
    setPowerLed,            // 4 (also 0x2006)
    setDriveLedsFromCodes,  // 5 (also 0x2005)
    setLedColour,           // 6
    setDrivePower,          // 7
    drivePowerStatus,       // 8
    nothing,                // 9 GET_BOOTBLOCK_INFORMATION
    boardInformationBuffer, // 10
    nothing,                // 11 ADD_LOG_ENTRY
    nothing,                // 12 ADD_EVENT_ENTRY
    nothing,                // 13 GET_LOG_FIRST_LOG_ENTRY
    nothing,                // 14 GET_NEXT_LOG_ENTRY
    boardInformationSize,   // 15
    fastTicks,              // 16
    nothing,                // 17 ACCESS_REGISTER
    taskTimer,              // 18
    nothing,                // 19 BLINK_INTERVAL_TIMER
    capacityPercentage,     // 20
    watchdog,               // 21
    clearButtonStatus,      // 22
    clearBootCount,         // 23
    capacityAllOff,         // 24
    batteryPower,           // 25
    capacityLedBits,        // 26
    overTempStatus,         // 27
    dmaTransfer,            // 28
    buttonStatus,           // 29
    dupFlashImage,          // 30
    seeprom,                // 31
    powerWaitLed,           // 32
    slotLedsColour,         // 33
    bladeFaultLed,          // 34
    sysFaultLed,            // 35
    ledDefault,             // 36
    ledSequence,            // 37
    unsupported,            // 38 GET_ADMINRESET_STATUS
    gpioPinsState,          // 39
};
constexpr UINT32 kCommands = sizeof(kHandlers) / sizeof(kHandlers[0]);
static_assert(IXO_REGISTER_CHECK_GPIO_PINS_STATE - IXO_REGISTER_QVXX == kCommands - 1);

UINT32 commandNumber(UINT32 code)
{
    if (code == IXO_IOCTL_SET_POWER_LED_LEGACY_2005) {
        return IXO_IOCTL_SET_POWER_LED_2005 - IXO_REGISTER_QVXX;
    }
    if (code == IXO_IOCTL_SET_POWER_LED_LEGACY_2006) {
        return IXO_IOCTL_SET_POWER_LED_2006 - IXO_REGISTER_QVXX;
    }
    return code - IXO_REGISTER_QVXX;
}

} // namespace

int ixoRegisterCommand(IxoRegisterDevice& device, UINT32 code, _Vx_ioctl_arg_t argument)
{
    UINT32 number = commandNumber(code);
    if (number >= kCommands) {
        return notSupported();
    }
    Command command{device, argument};
    return kHandlers[number](command);
}
