/*
 * Drives the register device through ioctl, as a user of the device would, and checks both sides
 * of each command: the answer in the caller's record, and what the driver stores or hands to the
 * board. SetUp overlays the driver's function table with recorders, so commands that go through
 * the table end in gCalls, while others act on the modelled GPIO pins and capacity LED controller.
 * The device is created once and shared by the tests, so its stored status carries over from one
 * test to the next; the call records, input pins and boot button flag are reset each time.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

#include "abi/objectNames.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/gpioPins.h"
#include "platform/board/regBus.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using namespace zelko::abi;

// The clear-disk button (low when pressed) and the over-temperature line
// (high when hot).
constexpr int kClearButtonGpio = 65;
// Both lines are driven from the tests with gpioInputSet, with opposite active levels: false
// presses the button, true reports heat.
constexpr int kOverTempGpio = 57;

// What the board routines of the function table were last called with.
struct Call {
    // Calls since SetUp; commands that must not reach the board are checked by this staying
    // unchanged.
    int count = 0;
    // The pointer exactly as received. It is compared with addresses, to tell the driver's own
    // field from a copy of the caller's record.
    void* argument = nullptr;
    // Contents at the time of the call, kept because the record behind the pointer may be gone or
    // changed afterwards. It must be at least as large as the biggest Bytes given to recordCall.
    UINT8 bytes[52] = {};
};
// Indexed by function table entry, the same number recordCall takes as Entry.
Call gCalls[kIxoRegisterFunctionCount];

// Entry and Bytes are template arguments because a table routine receives just one pointer, so
// each entry needs its own instance that knows its index and record size. The copy has no bounds
// check: Bytes may exceed neither the record passed in nor Call::bytes.
template <int Entry, size_t Bytes>
int recordCall(void* argument)
{
    Call& c = gCalls[Entry];
    ++c.count;
    c.argument = argument;
    memcpy(c.bytes, argument, Bytes);
    return 0;
}

// The DMA and SEEPROM services answer in their record.
template <int Entry>
int answerInRecord(void* argument)
{
    // Recorded before the answer is written, so the saved bytes show the request as it arrived.
    recordCall<Entry, 28>(argument);
    // Word 6 starts at byte 24 and is the last of the 28 bytes. Adding the entry number makes the
    // DMA and SEEPROM answers differ, so a mixed-up dispatch shows.
    static_cast<UINT32*>(argument)[6] = 0x5A5A0000 + Entry;
    return 0;
}

// Position decides which entry a routine serves, so each recorder must stand at the index given as
// its Entry; a shifted row would book calls under the wrong entry.
const IxoRegisterRoutine kRecorders[kIxoRegisterFunctionCount] = {
    recordCall<kIxoRegistersSetLEDs, sizeof(IxoRegisterDevice)>,
    ixoRegisterDummyRoutine,
    recordCall<kIxoRegistersSetDriveLED, sizeof(IxoDriveLedRecord)>,
    recordCall<kIxoRegistersSetPowerLED, 1>,
    ixoRegisterDummyRoutine,
    ixoRegisterDummyRoutine,
    recordCall<kIxoRegistersSetPowerWaitLED, 1>,
    recordCall<kIxoRegistersLedSeqDefaultSet, sizeof(IxoLedDefaultRecord)>,
    recordCall<kIxoRegistersLedSeqSpecSet, sizeof(IxoLedSequenceRecord)>,
    answerInRecord<kIxoDMAFunctions>,
    ixoRegisterDummyRoutine,
    answerInRecord<kIxoSEEPROMFunctions>,
};

// A constant with static storage lies in read-only memory: the driver can read a word here but
// faults if it writes one. The bad-record test passes its address to commands that must write an
// answer.
const UINT32 kReadOnlyWord = 0;

// Holds one open descriptor per test on a device that is made once for the whole process.
class IxoRegister : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vx::sysClkTimerStart();
        initFastTickCounter();
        ixoRegisterDriverEarlyInit();
        if (ixoRegisterDeviceGet() == nullptr) { // one device a boot: another suite may have made it
            ASSERT_EQ(ixoRegisterSetupDevice(0), 0);
        }
    }

    void SetUp() override
    {
        mFd = vx::open(kIxoRegisterDeviceName, O_RDWR, 0);
        ASSERT_GE(mFd, 0);
        // Replaces the whole table on each test, after the early init of the suite or of the
        // previous TearDown has run.
        memcpy(ixoRegisterFunctionTable, kRecorders, sizeof(kRecorders));
        for (Call& c : gCalls) {
            c = Call{};
        }
        // Pins keep their level between tests, so both start inactive: button released,
        // temperature normal.
        vx::gpioInputSet(kClearButtonGpio, true);
        vx::gpioInputSet(kOverTempGpio, false);
        gbClearDiskButtonStatus1 = 0;
    }

    void TearDown() override
    {
        // Early init runs again here, after the test has used the recorders. The device itself
        // stays, and only the descriptor is closed.
        ixoRegisterDriverEarlyInit();
        vx::close(mFd);
    }

    // Takes arguments that are plain values. A literal 0 lands here too, since no T can be deduced
    // from it, and reaches the driver as a null argument.
    int command(UINT32 code, _Vx_ioctl_arg_t argument) { return vx::ioctl(mFd, static_cast<int>(code), argument); }
    // Chosen for pointers: the record's address travels in the integer ioctl argument, so the
    // driver reads and writes the caller's own object.
    template <typename T>
    int command(UINT32 code, T* record)
    {
        return command(code, reinterpret_cast<_Vx_ioctl_arg_t>(record));
    }
    UINT32 askWord(UINT32 code)
    {
        // Filled with a pattern that no test expects, so a command that succeeds without writing
        // its answer can't pass for a 0 or a 1.
        UINT32 word = 0xDEADBEEF;
        EXPECT_EQ(command(code, &word), 0);
        return word;
    }

    // A reference to the driver's live state, not a snapshot, which is why tests can compare the
    // addresses of its fields with the pointers the board routines received.
    static IxoRegisterInternalStatus& status() { return ixoRegisterDeviceGet()->ixoStatus; }

    int mFd = -1;
};

TEST_F(IxoRegister, CreatedDeviceReportsSixSlotsAndItsInitialState)
{
    EXPECT_EQ(askWord(IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS), 6u);
    EXPECT_EQ(ixoRegisterGetNumberOfDriveSlots(), 6);
    for (int slot = 0; slot < kIxoRegisterMaxSlots; ++slot) {
        // The state goes in as 0, so the expected 1 must have been written by the driver.
        IxoDrivePowerStatusRecord record{static_cast<UINT32>(slot), 0};
        ASSERT_EQ(command(IXO_REGISTER_GET_DRIVE_POWER_STATUS, &record), 0);
        EXPECT_EQ(record.state, 1u) << slot;
    }
    EXPECT_EQ(status().supportedBoard, 1u);
}

TEST_F(IxoRegister, BoardInformationBufferIsExactlyAsLongAsItsSize)
{
    UINT32 size = askWord(IXO_REGISTER_GET_BOARD_INFORMATION_BUFFER_SIZE);
    EXPECT_EQ(size, 160u);
    // Sixteen extra bytes of 0xEE act as a guard zone behind the reported size; the loop below
    // finds the first one overwritten.
    std::vector<UINT8> buffer(size + 16, 0xEE);
    ASSERT_EQ(command(IXO_REGISTER_GET_BOARD_INFORMATION, buffer.data()), 0);
    for (UINT32 i = size; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 0xEE) << "written past the end at " << i;
    }

    // Walk it: ids in list order, then the three closing records.
    struct Seen {
        UINT32 id;
        std::string value;
    };
    std::vector<Seen> seen;
    // Each record is an id word, a length word and then that many bytes, without padding. The
    // first one holds the seven letters of VXWORKS and no terminator, so the second starts at 8 +
    // 7 = 15. Such offsets are unaligned, hence the memcpy reads. An empty value still advances by
    // 8.
    for (UINT32 at = 0; at < size;) {
        UINT32 id;
        UINT32 length;
        memcpy(&id, &buffer[at], 4);
        memcpy(&length, &buffer[at + 4], 4);
        seen.push_back({id, std::string(reinterpret_cast<const char*>(&buffer[at + 8]), length)});
        at += 8 + length;
    }
    // Fourteen records take 14 * 8 = 112 bytes of headers, which leaves 48 of the 160 bytes for
    // values.
    ASSERT_EQ(seen.size(), 14u);
    EXPECT_EQ(seen[0].id, BOARD_INFO_ID_OS_NAME);
    EXPECT_EQ(seen[0].value, "VXWORKS");
    EXPECT_EQ(seen[2].value, "6.8.3");
    EXPECT_EQ(seen[4].id, BOARD_INFO_ID_NUMBEROFSLOTS);
    // The slot count is a four-byte little-endian number. The explicit length is needed because
    // the string would otherwise end at the first zero byte.
    EXPECT_EQ(seen[4].value, std::string("\x06\0\0\0", 4));
    EXPECT_EQ(seen[10].id, BOARD_INFO_ID_BASEMACADDRESS);
    EXPECT_EQ(seen[10].value, "");
    EXPECT_EQ(seen[11].id, BOARD_INFO_ID_DBGMODEEN);
    EXPECT_EQ(seen[12].id, BOARD_INFO_ID_BOARDVER);
    EXPECT_EQ(seen[13].id, BOARD_INFO_ID_BOARDSTUFFOPTION);
}

TEST_F(IxoRegister, UnknownAndUnsupportedCodesSetEnotsupAndSucceed)
{
    const UINT32 codes[] = {IXO_REGISTER_GET_REGISTER_STATUS,
                            IXO_REGISTER_SET_REGISTER,
                            IXO_REGISTER_GET_ADMINRESET_STATUS,
                            IXO_REGISTER_QVXX + 40,
                            0x2007,
                            0x12345678};
    for (UINT32 code : codes) {
        // A successful call need not clear errno, so it is cleared for each code; otherwise the
        // value left by the previous round would satisfy the check.
        errno = 0;
        EXPECT_EQ(command(code, 0), 0) << std::hex << code;
        EXPECT_EQ(errno, vx::VX_ENOTSUP) << std::hex << code;
        // The code is remembered even when the driver doesn't know it.
        EXPECT_EQ(lastFunction, static_cast<int>(code));
    }
}

TEST_F(IxoRegister, TwoBitCodesSetEveryDriveLed)
{
    // Two bits a slot, slot 0 lowest. A pair of 00 means amber and 11 means off, the inverse of
    // what the colour constants might suggest.
    UINT32 zeros = 0;
    ASSERT_EQ(command(IXO_IOCTL_SET_POWER_LED_LEGACY_2005, &zeros), 0);
    for (int slot = 0; slot < kIxoRegisterMaxSlots; ++slot) {
        EXPECT_EQ(status().driveLEDs[slot], IXO_LED_AMBER) << slot;
    }
    EXPECT_EQ(driveLEDColor[0], IXO_LED_AMBER);

    UINT32 ones = 0xFFFFFFFF;
    ASSERT_EQ(command(IXO_IOCTL_SET_POWER_LED_2005, &ones), 0);
    for (int slot = 0; slot < kIxoRegisterMaxSlots; ++slot) {
        EXPECT_EQ(status().driveLEDs[slot], IXO_LED_OFF) << slot;
    }
    // The word is 1 + 8 = 9, binary 1001: slot 0 reads the pair 01 and turns red, slot 1 reads 10
    // and turns green.
    UINT32 mixed = 0x1 | (0x2 << 2);
    ASSERT_EQ(command(IXO_IOCTL_SET_POWER_LED_2005, &mixed), 0);
    EXPECT_EQ(status().driveLEDs[0], IXO_LED_RED);
    EXPECT_EQ(status().driveLEDs[1], IXO_LED_GREEN);
    EXPECT_EQ(driveLEDColor[1], IXO_LED_GREEN);
}

TEST_F(IxoRegister, LedColourOfTheSlotPastTheLastIsThePowerLed)
{
    IxoDriveLedRecord drive{2, IXO_LED_RED};
    ASSERT_EQ(command(IXO_REGISTER_SET_LED_COLOUR, &drive), 0);
    ASSERT_EQ(gCalls[kIxoRegistersSetDriveLED].count, 1);
    EXPECT_EQ(memcmp(gCalls[kIxoRegistersSetDriveLED].bytes, &drive, sizeof(drive)), 0);

    // Slots are numbered 0 to 5, so 6 is the first number past the drives and selects the power
    // LED. The board routine then gets just the colour byte, not the slot and colour record.
    IxoDriveLedRecord power{6, IXO_LED_GREEN};
    ASSERT_EQ(command(IXO_REGISTER_SET_LED_COLOUR, &power), 0);
    ASSERT_EQ(gCalls[kIxoRegistersSetPowerLED].count, 1);
    EXPECT_EQ(gCalls[kIxoRegistersSetPowerLED].bytes[0], IXO_LED_GREEN);

    // Slot 7 is neither a drive nor the power LED: the call still succeeds, and both counts
    // staying at 1 show that nothing was lit.
    IxoDriveLedRecord beyond{7, IXO_LED_GREEN};
    ASSERT_EQ(command(IXO_REGISTER_SET_LED_COLOUR, &beyond), 0);
    EXPECT_EQ(gCalls[kIxoRegistersSetPowerLED].count, 1);
    EXPECT_EQ(gCalls[kIxoRegistersSetDriveLED].count, 1);
}

TEST_F(IxoRegister, PowerLedCommandsStoreTheColourAndPassTheirField)
{
    for (UINT32 code : {static_cast<UINT32>(IXO_IOCTL_SET_POWER_LED_2006), IXO_IOCTL_SET_POWER_LED_LEGACY_2006}) {
        UINT8 colour = IXO_LED_RED;
        ASSERT_EQ(command(code, &colour), 0);
        EXPECT_EQ(status().powerLED, IXO_LED_RED);
        // The board routine is handed the driver's stored field, so the colour has to be stored
        // before the routine is called.
        EXPECT_EQ(gCalls[kIxoRegistersSetPowerLED].argument, &status().powerLED);
    }

    struct Case {
        _Vx_ioctl_arg_t value;
        UINT8 stored;
    };
    // This command carries the colour in the argument itself, not behind a pointer. A 4 is kept,
    // while the out-of-range 9 is stored as 0.
    for (Case c : {Case{4, 4}, Case{9, 0}, Case{0, 0}}) {
        ASSERT_EQ(command(IXO_REGISTER_SET_POWERWAIT_LED, c.value), 0);
        EXPECT_EQ(status().powerWaitLED, c.stored) << c.value;
        EXPECT_EQ(gCalls[kIxoRegistersSetPowerWaitLED].argument, &status().powerWaitLED);
    }

    UINT8 fault = 1;
    ASSERT_EQ(command(IXO_REGISTER_LED_BLADE_FAULT_SET, &fault), 0);
    // The variable is reused on purpose for the second command: the blade fault must still read 1
    // afterwards, which shows that the driver copied the value and kept no pointer.
    fault = 2;
    ASSERT_EQ(command(IXO_REGISTER_LED_SYS_FAULT_SET, &fault), 0);
    EXPECT_EQ(status().BladeFaultLED, 1);
    EXPECT_EQ(status().SysFaultLED, 2);
    EXPECT_EQ(gCalls[kIxoRegistersSetLEDs].count, 2);
    // Both fault LEDs go through one routine that receives the whole device, so it can see every
    // LED's state at once.
    EXPECT_EQ(gCalls[kIxoRegistersSetLEDs].argument, ixoRegisterDeviceGet());
}

TEST_F(IxoRegister, CapacityCommandsLightTheMeter)
{
    struct Case {
        int percent;
        int segments;
    };
    // Percentages are limited to 0 to 100 and rounded to the nearest ten: -5 lights nothing, 250
    // lights all ten segments, 44 gives 4 and 45 gives 5.
    for (Case c : {Case{-5, 0}, Case{250, 10}, Case{44, 4}, Case{45, 5}}) {
        ASSERT_EQ(command(IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL, c.percent), 0);
        EXPECT_EQ(litSegmentsCachedCopy, c.segments) << c.percent;
    }
    // Ten segments map onto the controller's outputs 0, 4, 1, 5, 2, 6, 3, 7, 8, 9.
    bspBlueLedI2CInit();
    // The low half, 0x3, asks for segments 0 and 1. These are outputs 0 and 4, so the lit pins are
    // 0x01 | 0x10 = 0x11.
    ASSERT_EQ(command(IXO_REGISTER_SET_CAPACITY_LED_BITS, (0x3FFu << 16) | 0x3), 0);
    EXPECT_EQ(vx::capacityLedPinsLit(), 0x11);
    // A raw bit pattern has no segment count, so the cached 5 from the last percentage must give
    // way to -1.
    EXPECT_EQ(litSegmentsCachedCopy, -1);
    ASSERT_EQ(command(IXO_REGISTER_SET_CAPACITY_ALL_OFF, 0), 0);
    EXPECT_EQ(vx::capacityLedPinsLit(), 0);
}

TEST_F(IxoRegister, SlotColoursArriveComplemented)
{
    // Slot 0 green, slot 1 red, the rest amber, complemented two bits a slot.
    UINT32 colours = IXO_LED_GREEN | (IXO_LED_RED << 2) | (0x3FF & ~0xFu);
    // The mask 0x3FF & ~0xF is 0x3F0, which sets both bits for slots 2, 3 and 4; slot 4 is the
    // highest one it covers. The driver has to invert the word again before it splits it into
    // pairs.
    UINT32 complemented = ~colours;
    ASSERT_EQ(command(IXO_REGISTER_SET_SLOT_LEDS_COLOUR, &complemented), 0);
    EXPECT_EQ(driveLEDColor[0], IXO_LED_GREEN);
    EXPECT_EQ(driveLEDColor[1], IXO_LED_RED);
    EXPECT_EQ(driveLEDColor[4], IXO_LED_AMBER);
}

TEST_F(IxoRegister, ClearDiskButtonCountsOnlyWhenAlsoPressedAtBoot)
{
    EXPECT_EQ(askWord(IXO_REGISTER_GET_BUTTON_STATUS), 0u);
    vx::gpioInputSet(kClearButtonGpio, false); // pressed now
    // This command follows the pin alone, whereas the disk pack command below also needs the flag
    // taken at boot.
    EXPECT_EQ(askWord(IXO_REGISTER_GET_BUTTON_STATUS), 1u);
    EXPECT_EQ(askWord(IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS), 0u);
    gbClearDiskButtonStatus1 = 1;
    EXPECT_EQ(askWord(IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS), 1u);
    // The boot flag is still 1 here, so the 0 comes from releasing the button: both conditions
    // must hold at the moment of asking.
    vx::gpioInputSet(kClearButtonGpio, true);
    EXPECT_EQ(askWord(IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS), 0u);

    EXPECT_EQ(askWord(IXO_REGISTER_GET_OVERTEMP_STATUS), 0u);
    vx::gpioInputSet(kOverTempGpio, true);
    EXPECT_EQ(askWord(IXO_REGISTER_GET_OVERTEMP_STATUS), 1u);
}

TEST_F(IxoRegister, BatteryCommandSwitchesTheJournalMemoryBattery)
{
    ASSERT_EQ(command(IXO_REGISTER_SET_BATTERY_POWER, 1), 0);
    EXPECT_EQ(gBatteryBackupStatus, 1);
    // The pin is checked beside the status variable, so a command that merely noted the new state
    // would not pass.
    EXPECT_TRUE(vx::gpioOutputGet(31)) << "the battery switch line";
    ASSERT_EQ(command(IXO_REGISTER_SET_BATTERY_POWER, 0), 0);
    EXPECT_EQ(gBatteryBackupStatus, 0);
    EXPECT_FALSE(vx::gpioOutputGet(31));
}

TEST_F(IxoRegister, GpioPinsStateChecksThePinsAsProgrammed)
{
    // Puts the pins back to their unprogrammed state, whatever earlier tests did; without it the
    // first answer of 0 would depend on test order.
    vx::gpioPinsReset();
    EXPECT_EQ(askWord(IXO_REGISTER_CHECK_GPIO_PINS_STATE), 0u) << "every pin still an input";
    bspInitGpp();
    bspPsramBattery(1);
    // Pin 35 lies in the second bank of 32, so it is bank 1, bit 35 % 32 = 3, mask 0x8.
    bspSetGPIO(1, 1u << (35 % 32), 1); // power LED bit 1
    EXPECT_EQ(askWord(IXO_REGISTER_CHECK_GPIO_PINS_STATE), 1u);
    // Later tests should not inherit the pins as programmed here.
    vx::gpioPinsReset();
}

TEST_F(IxoRegister, EveryWatchdogCommandIsNotSupported)
{
    // Runs one past the last known command, so an unknown number is covered as well. The ioctl
    // succeeds in each case; the refusal is written over the command field of the record.
    for (UINT32 c = WATCHDOG_NOT_SUPPORTED; c <= WATCHDOG_HEART_BEAT + 1; ++c) {
        WatchDogCommand record{c, 1000};
        ASSERT_EQ(command(IXO_REGISTER_WATCHDOG_TIMER, &record), 0);
        EXPECT_EQ(record.command, WATCHDOG_NOT_SUPPORTED) << c;
    }
}

TEST_F(IxoRegister, SequencerAndServiceRecordsReachTheBoardRoutinesAsCopies)
{
    IxoLedDefaultRecord def{0x10, 0x3FF};
    ASSERT_EQ(command(IXO_REGISTER_LED_DEFAULT, &def), 0);
    EXPECT_EQ(memcmp(gCalls[kIxoRegistersLedSeqDefaultSet].bytes, &def, sizeof(def)), 0);
    // Same contents at a different address: the routine works on the driver's copy and never
    // touches the caller's memory directly.
    EXPECT_NE(gCalls[kIxoRegistersLedSeqDefaultSet].argument, &def);

    IxoLedSequenceRecord seq{0x1, {-1, 2, 0, 0, {{1, 30}, {2, 30}, {0, 0}, {0, 0}}}};
    ASSERT_EQ(command(IXO_REGISTER_LED_SEQUENCE, &seq), 0);
    EXPECT_EQ(memcmp(gCalls[kIxoRegistersLedSeqSpecSet].bytes, &seq, sizeof(seq)), 0);

    for (UINT32 code : {static_cast<UINT32>(IXO_REGISTER_DMA_TRANSFER), static_cast<UINT32>(IXO_REGISTER_SEEPROM)}) {
        // Seven words make the 28-byte service record. The first six are the request; the last is
        // 0 on entry and is where the answer arrives, so the comparison below stops at 24 bytes.
        UINT32 request[7] = {1, 2, 3, 4, 5, 6, 0};
        ASSERT_EQ(command(code, request), 0);
        int entry = code == IXO_REGISTER_DMA_TRANSFER ? kIxoDMAFunctions : kIxoSEEPROMFunctions;
        EXPECT_EQ(memcmp(gCalls[entry].bytes, request, 24), 0);
        EXPECT_EQ(request[6], 0x5A5A0000u + entry) << "the answer is copied back";
    }
}

TEST_F(IxoRegister, BadRecordsAndSlotsFailTheCallNotTheKernel)
{
    // A mapped page without access rights faults on reads as well as writes, and while it stays
    // mapped nothing else can be placed at that address.
    void* gone = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    const _Vx_ioctl_arg_t readOnly = reinterpret_cast<_Vx_ioctl_arg_t>(&kReadOnlyWord);
    const _Vx_ioctl_arg_t inaccessible = reinterpret_cast<_Vx_ioctl_arg_t>(gone);
    struct Case {
        UINT32 code;
        _Vx_ioctl_arg_t argument;
    };
    const Case cases[] = {
        {IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS, 0},
        {IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS, readOnly},
        {IXO_REGISTER_GET_BOARD_INFORMATION_BUFFER_SIZE, readOnly},
        {IXO_REGISTER_GET_BOARD_INFORMATION, readOnly},
        {IXO_REGISTER_GET_BOARD_INFORMATION, 1},
        {IXO_REGISTER_GET_DRIVE_POWER_STATUS, inaccessible},
        {IXO_REGISTER_GET_OVERTEMP_STATUS, readOnly},
        {IXO_REGISTER_FAST_TICKS, readOnly},
        {IXO_REGISTER_WATCHDOG_TIMER, 0},
        {IXO_IOCTL_SET_POWER_LED_2006, inaccessible},
        {IXO_IOCTL_SET_POWER_LED_LEGACY_2005, 0},
        {IXO_REGISTER_SET_LED_COLOUR, inaccessible},
        {IXO_REGISTER_LED_SEQUENCE, inaccessible},
        {IXO_REGISTER_DMA_TRANSFER, readOnly},
        {IXO_REGISTER_SEEPROM, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that EINVAL must come from this call and not from the one
        // before.
        errno = 0;
        EXPECT_EQ(command(c.code, c.argument), ERROR) << std::hex << c.code << " " << c.argument;
        EXPECT_EQ(errno, EINVAL) << std::hex << c.code;
    }
    // 0xFFFFFFFF is -1 when taken as signed, so a signed check against the upper limit alone would
    // let it through. The 0x77 shows that a refused record is left untouched.
    for (UINT32 slot : {16u, 0xFFFFFFFFu}) {
        IxoDrivePowerStatusRecord record{slot, 0x77};
        EXPECT_EQ(command(IXO_REGISTER_GET_DRIVE_POWER_STATUS, &record), ERROR);
        EXPECT_EQ(record.state, 0x77u);
    }
    // The DMA case passed a record that can't be written. The count of 0 means this was found
    // before the transfer was started, not when copying the answer back.
    EXPECT_EQ(gCalls[kIxoDMAFunctions].count, 0);
    munmap(gone, 4096);
}

TEST_F(IxoRegister, FastTicksAndOnProcessorTime)
{
    FastTickCount ticks{GET_FREE_RUNNING_TICKER, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &ticks), 0);
    EXPECT_EQ(ticks.fastTicksPerSecond, fastTicksPerSecond);
    EXPECT_GT(ticks.fastTickCount, 0u);

    // A task that pends from before the accounting starts never runs in it.
    SEM_ID gate = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // The unary plus turns the lambda into a plain function pointer, which the cast needs. Such a
    // lambda can't capture, so the semaphore travels as the task argument.
    TASK_ID sleeper = vx::taskSpawn("tOnProcIdle", 100, 0, 0x4000, reinterpret_cast<FUNCPTR>(+[](_Vx_usr_arg_t sem) {
                                        return vx::semTake(reinterpret_cast<SEM_ID>(sem), WAIT_FOREVER);
                                    }),
                                    reinterpret_cast<_Vx_usr_arg_t>(gate));
    ASSERT_NE(sleeper, TASK_ID_ERROR);
    // CPU time above 0 proves that the sleeper has started; the delay that follows gives it time
    // to reach semTake. If it were still running when accounting begins, its time would not be 0.
    ASSERT_TRUE(boardtest::eventually([sleeper] {
        vx::TASK_DESC desc{};
        return vx::taskInfoGet(sleeper, &desc) == OK && vx::taskCpuTimeGet(sleeper) > 0;
    }));
    vx::taskDelay(2);

    FastTickCount enable{ONPROC_TIMER_ENABLE, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &enable), 0);
    EXPECT_GE(enable.fastTickCount, ticks.fastTickCount);

    // The second field names the task to ask about; the later requests pass 0 there, which means
    // the calling task.
    FastTickCount idle{ONPROC_TIMER_GETTIME, static_cast<UINT32>(sleeper), 1, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &idle), 0);
    EXPECT_EQ(idle.fastTickCount, 0u);
    EXPECT_EQ(idle.fastTicksPerSecond, fastTicksPerSecond);

    // The caller's own time grows while it works.
    volatile UINT64 sink = 0;
    for (int i = 0; i < 3000000; ++i) {
        sink = sink + i;
    }
    FastTickCount self{ONPROC_TIMER_GETTIME, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &self), 0);
    EXPECT_GT(self.fastTickCount, 0u);

    FastTickCount reset{ONPROC_TIMER_RESET, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &reset), 0);
    FastTickCount afterReset{ONPROC_TIMER_GETTIME, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &afterReset), 0);
    // The loop above made the first reading large; after a reset only the short stretch between
    // two commands has been counted.
    EXPECT_LT(afterReset.fastTickCount, self.fastTickCount);

    FastTickCount disable{ONPROC_TIMER_DISABLE, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &disable), 0);
    // Read after accounting is off. The same loop then runs again, and an equal second reading
    // shows that the work was no longer charged.
    FastTickCount frozen{ONPROC_TIMER_GETTIME, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &frozen), 0);
    for (int i = 0; i < 3000000; ++i) {
        sink = sink + i;
    }
    FastTickCount later{ONPROC_TIMER_GETTIME, 0, 0, 0};
    ASSERT_EQ(command(IXO_REGISTER_FAST_TICKS, &later), 0);
    EXPECT_EQ(later.fastTickCount, frozen.fastTickCount);

    // The sleeper waits without a timeout, so the gate is given to let its routine return before
    // the semaphore is deleted.
    vx::semGive(gate);
    vx::semDelete(gate);
}

} // namespace
