/*
 * Builds the expander and slot tables of each supported platform at compile time and copies the
 * chosen pair into the shared working tables that the expander access routines read. bspInitIO
 * drives the start-up: the two mutexes come first, then the table choice, then the programming of
 * the chips. Table choice on Mirosk already talks over I2C, so it needs the mutexes in place. Pin
 * directions are not stored separately; they are worked out from the input flags of the installed
 * slot table, so a table must be installed before the devices are configured.
 */
#include "kernel/board/bspI2cSetup.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kernel/base/shellRoutine.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/board/bspShell.h"
#include "platform/board/twsiBus.h"

namespace {

constexpr const char* kConfigureName = "bspConfigureI2CTable";
constexpr UINT8 kI2cChannel = 1;
constexpr UINT8 kLedExpander = 0x20;
constexpr UINT8 kDriveExpander = 0x23;
constexpr UINT8 kBackSlotExpander = 0x22;

// A complete picture of one platform. The two counts say how many leading entries are in use; the
// rest of each array is zero and must not be read as a real port or pin.
struct PlatformTables {
    int expanders;
    EXPANDER_DEF expander[kI2cExpandersMax];
    int slots;
    SLOT_TO_I2C_EXPANDER_MAP slot[kI2cSlotsMax];
};

constexpr EXPANDER_DEF port(UINT8 address, UINT8 half) { return {address, ADDR7_BIT, half, kI2cChannel}; }

// The pair below differs only in the input flag, which inputBits later turns into the direction
// register.
constexpr I2C_FUNCTION_REF out(UINT32 expander, int bit) { return {expander, bit, 0}; }
constexpr I2C_FUNCTION_REF in(UINT32 expander, int bit) { return {expander, bit, 1}; }

// Red sits one bit above green; presence on its own expander port.
constexpr SLOT_TO_I2C_EXPANDER_MAP slot(UINT32 ledE, int green, UINT32 powerE, int power, UINT32 presenceE,
                                        int presence)
{
    return {out(ledE, green), out(ledE, green + 1), out(powerE, power), in(presenceE, presence)};
}

// Power on e2, presence on the same bit of e3.
constexpr SLOT_TO_I2C_EXPANDER_MAP bay(UINT32 ledE, int green, int power)
{
    return slot(ledE, green, 2, power, 3, power);
}

// The index in this list is the expander number used by the slot maps: 0 and 1 are the LED chip's
// two ports, 2 and 3 the drive chip's. Reordering it would redirect every map built on it.
constexpr PlatformTables kFourPorts{
    4, {port(kLedExpander, 0), port(kLedExpander, 1), port(kDriveExpander, 0), port(kDriveExpander, 1)}, 0, {}};

// Takes the tables by value and returns the changed copy, so the base stays usable for other
// platforms. A map list shorter than kI2cSlotsMax is zero-filled by the language, which lets the
// loop copy the whole array.
constexpr PlatformTables withSlots(PlatformTables t, int slots, const SLOT_TO_I2C_EXPANDER_MAP (&maps)[kI2cSlotsMax])
{
    t.slots = slots;
    for (int s = 0; s < kI2cSlotsMax; ++s) {
        t.slot[s] = maps[s];
    }
    return t;
}

// The order of the entries is the slot number. Slot 0 here has green on bit 6 and red on bit 7 of
// port 0, power on bit 3 of port 2 and presence on bit 3 of port 3.
constexpr PlatformTables kFiveSlot =
    withSlots(kFourPorts, 5, {bay(0, 6, 3), bay(0, 4, 2), bay(0, 2, 1), bay(0, 0, 0), bay(1, 0, 4)});
constexpr PlatformTables kNubo = withSlots(kFourPorts, 4, {bay(0, 4, 0), bay(0, 2, 1), bay(0, 6, 3), bay(0, 0, 2)});
constexpr PlatformTables kMiroskFirst =
    withSlots(kFourPorts, 4, {bay(0, 4, 2), bay(0, 2, 1), bay(0, 0, 0), bay(1, 0, 4)});
// With just two ports, port 1 carries both power (bits 4-7) and presence (bits 0-3), so
// inputBits(1) gives 0x0F.
constexpr PlatformTables kMiroskLater =
    withSlots({2, {port(kLedExpander, 0), port(kLedExpander, 1)}, 0, {}}, 4,
              {slot(0, 0, 1, 4, 1, 0), slot(0, 2, 1, 5, 1, 1), slot(0, 4, 1, 6, 1, 2), slot(0, 6, 1, 7, 1, 3)});
constexpr PlatformTables kEightSlot = withSlots(
    kFourPorts, 8,
    {bay(0, 0, 0), bay(0, 2, 1), bay(0, 4, 2), bay(0, 6, 3), bay(1, 0, 4), bay(1, 2, 5), bay(1, 4, 6), bay(1, 6, 7)});

constexpr PlatformTables pixol()
{
    PlatformTables t = kEightSlot;
    t.expanders = 5;
    t.expander[4] = port(kBackSlotExpander, 0);
    t.slots = 9;
    // Written out by hand because red (bit 0) sits below green (bit 1) here, which slot() cannot
    // express.
    t.slot[8] = {out(4, 1), out(4, 0), out(4, 2), in(4, 3)};
    return t;
}
constexpr PlatformTables kPixol = pixol();

// Copies the arrays at full size, not just the used entries, so a second install leaves nothing of
// the first behind. configureMirosk relies on this when it replaces four ports with two.
void install(const PlatformTables& t)
{
    i2cExpanderNum = t.expanders;
    memcpy(I2CExpanderTable, t.expander, sizeof I2CExpanderTable);
    i2cExpanderTableSize = t.slots;
    memcpy(slotToI2CExpanderTable, t.slot, sizeof slotToI2CExpanderTable);
}

// The first Mirosk backplane has the drive expander; the later ones answer
// at the LED expander only.
void configureMirosk()
{
    // The reads below take an index into the working table, so a table with the drive expander as
    // entry 2 has to be installed before probing.
    install(kMiroskFirst);
    UINT8 byte = 0;
    int status = bspI2cExpanderRead(0, &byte);
    if (status != 0) {
        printf("Problems reading from I2C Expander #0 (%d)\n", status);
    }
    int version = getOXBoardVersionNumber();
    // The probe decides which table stays; the board version only adds a warning when it disagrees
    // with the backplane. A failed read of expander 0 above is reported but does not change the
    // choice.
    if (bspI2cExpanderRead(2, &byte) != 0) {
        install(kMiroskLater);
        printf("%s: Configuring I2C tables for 4-Slot (Mirosk) - EVT2, DVT, MVT\n", kConfigureName);
        if (version == 0) {
            printf("%s: Mainboard/Backplane configuration issue - reports as EVT1 but has EVT2+ backplane\n",
                   kConfigureName);
        }
        return;
    }
    printf("%s: Configuring I2C tables for 4-Slot (Mirosk) - EVT1\n", kConfigureName);
    if (version != 0) {
        printf("%s: Mainboard/Backplane configuration issue - reports as EVT2+ but has EVT1 backplane\n",
               kConfigureName);
    }
}

// Direction byte for one port, 1 marking an input. With the five-slot table, port 3 collects
// presence bits 0 to 4 and yields 0x1F, while ports 0 to 2 yield 0.
UINT8 inputBits(int expander)
{
    UINT8 bits = 0;
    for (int s = 0; s < i2cExpanderTableSize; ++s) {
        const SLOT_TO_I2C_EXPANDER_MAP& m = slotToI2CExpanderTable[s];
        for (const I2C_FUNCTION_REF* ref : {&m.greenLed, &m.redLed, &m.diskPower, &m.diskPresence}) {
            if (ref->input != 0 && ref->I2CExpanderNum == UINT32(expander)) {
                bits = UINT8(bits | (1u << ref->bitPosition));
            }
        }
    }
    return bits;
}

// Inversion safety in VxWorks requires the priority queue option beside it. Delete safety keeps a
// task from being deleted while it holds the mutex, which would leave the I2C bus locked.
SEM_ID ioMutex() { return vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE); }

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"bspI2CDevicesConfigShow", shellRoutine(bspI2CDevicesConfigShow), nullptr, "Show the expanders",
         "Print each I2C expander port's direction register.", "%s"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

} // namespace

int bspInitIO()
{
    twsiSem = ioMutex();
    if (twsiSem == nullptr) {
        printf("bspInit: failed to create twsiSem semaphore.\n");
        return -1;
    }
    drivePowerSem = ioMutex();
    if (drivePowerSem == nullptr) {
        printf("bspInit: failed to create drivePowerSem semaphore.\n");
        return -1;
    }
    // Order matters from here: the device set-up loops over the tables this call fills.
    bspConfigureI2CTable();
    bspBlueLedI2CInit();
    bspConfigureI2CDevices();
    bspSetAllDriveLEDColors(0);
    return 0;
}

// Pixol is tested before the 8-slot class because bspCheckPlatformIs8Slot is also true for it and
// would drop the back slot. A board that matches no test gets the five-slot tables.
void bspConfigureI2CTable()
{
    if (bspCheckPlatformIsMirosk()) {
        configureMirosk();
    } else if (bspCheckPlatformIsNubo()) {
        install(kNubo);
        printf("%s: Configuring I2C tables for 4-Slot (Nubo)\n", kConfigureName);
    } else if (bspCheckPlatformIsPixol()) {
        install(kPixol);
        printf("%s: Configuring I2C tables for 8-Slot + back slot (Pixol)\n", kConfigureName);
    } else if (bspCheckPlatformIs8Slot()) {
        install(kEightSlot);
        printf("%s: Configuring I2C tables for 8-Slot (Balosk)\n", kConfigureName);
    } else {
        install(kFiveSlot);
        printf("%s: Configuring I2C tables for 5-Slot (Parvoline/Tolven/Glimmerto/Tul)\n", kConfigureName);
    }
}

// The output value goes in before the direction, so a pin that turns into an output drives 0 at
// once instead of whatever the output register held.
void bspConfigureI2CDevices()
{
    for (int e = 0; e < i2cExpanderNum; ++e) {
        (void)bspI2cExpanderWrite(e, 0); // an expander that does not answer reads as absent and off
        (void)bspI2cExpanderConfig(e, inputBits(e));
    }
}

void bspI2CDevicesConfigShow()
{
    for (int e = 0; e < i2cExpanderNum; ++e) {
        // Reset for each port, so a failed read cannot show the previous port's value.
        UINT8 bits = 0;
        (void)bspI2cExpanderReadConfig(e, &bits); // shown as read, 0 when it does not answer
        printf("expander %d state %x\n", e, unsigned(bits));
    }
}

void bspI2CStubInit() {}
