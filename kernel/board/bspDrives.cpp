/*
 * Reads and switches the drive slots through 32-bit masks in which bit s stands for slot s.
 * Queries walk the slot table, read the pins behind the I2C expanders and add the mSATA slot,
 * whose power hangs on a GPIO instead. Switching one slot reads the whole power mask, changes one
 * bit and writes the whole mask back, under a semaphore. The shell commands and the presence check
 * are built on these calls.
 */
#include "kernel/board/bspDrives.h"

#include <cstdio>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/board/bspShell.h"
#include "kernel/board/sysDelay.h"
#include "platform/vx/tickLib.h"

// Tick count of the latest bspSetDrivePower call that passed its range check, whether it switched
// on or off; 0 before the first.
ULONG lastPowerTime = 0;

namespace {

constexpr int kMsataPowerGpio = 66;
// GPIO 66 falls in group 66 / 32 = 2 at bit 66 % 32 = 2, so the mask is 0x4.
constexpr UINT32 kMsataPowerGroup = kMsataPowerGpio / 32;
constexpr UINT32 kMsataPowerMask = 1u << (kMsataPowerGpio % 32);
constexpr UINT8 kFullPort = 0xFF;
constexpr int kLedColourPowering = 3;
constexpr int kLedOff = 0;
constexpr int kBlinkStepMs = 150;
constexpr int kBlinkSteps = 6;
constexpr int kBlinkTotalMs = 1000;

// The mSATA module's slot bit on the platforms that have one, else 0.
UINT32 msataBit()
{
    if (bspCheckPlatformIsNubo()) {
        return 1u << 4;
    }
    if (bspCheckPlatformIsParvoline() || bspCheckPlatformIsGlimmerto() || bspCheckPlatformIsTolven()) {
        return 1u << 5;
    }
    return 0;
}

// Each expander port read at most once; one that does not answer leaves
// its slots' bits clear.
class PortLevels {
public:
    // The level counts only when this returns true. A failed read is remembered like a good one,
    // so a silent expander costs one attempt per object and not one per slot.
    bool bit(const I2C_FUNCTION_REF& ref, bool* level)
    {
        UINT32 e = ref.I2CExpanderNum;
        if (e >= UINT32(kI2cExpandersMax)) {
            return false;
        }
        if (!mRead[e]) {
            mRead[e] = true;
            mOk[e] = bspI2cExpanderRead(int(e), &mByte[e]) == 0;
        }
        *level = ((mByte[e] >> ref.bitPosition) & 1) != 0;
        return mOk[e];
    }

private:
    bool mRead[kI2cExpandersMax] = {};
    bool mOk[kI2cExpandersMax] = {};
    UINT8 mByte[kI2cExpandersMax] = {};
};

// The slots whose pin (of the kind `pin` picks) reads `wanted`.
template <typename Pin>
UINT32 slotsReading(Pin pin, bool wanted)
{
    // A new cache for each scan, so levels are read afresh on every call yet shared by the slots
    // on one port.
    PortLevels ports;
    UINT32 bits = 0;
    for (int s = 0; s < i2cExpanderTableSize; ++s) {
        bool level = false;
        if (ports.bit(slotToI2CExpanderTable[s].*pin, &level) && level == wanted) {
            bits |= 1u << s;
        }
    }
    return bits;
}

void writePort(int expander, UINT8 mask, UINT8 value)
{
    if (mask == kFullPort) {
        (void)bspI2cExpanderWrite(expander, value); // a port that does not answer stays as it was
        return;
    }
    // The port also carries pins outside the mask, so they are read and written back unchanged:
    // old 0xA5 with mask 0x0F and value 0x03 gives 0xA3. If the read fails nothing is written,
    // since the other pins' levels are unknown.
    UINT8 old = 0;
    if (bspI2cExpanderRead(expander, &old) == 0) {
        (void)bspI2cExpanderWrite(expander, UINT8((old & ~mask) | (value & mask)));
    }
}

bool present(UINT32 detected, int slot) { return (detected & (1u << slot)) != 0; }

void blink(int slot)
{
    // Six steps of 150 ms take 900 ms and the wait after the loop fills up the second. Even steps
    // are dark and odd ones lit, so the last colour stays on for 250 ms before the LED goes off.
    for (int step = 0; step < kBlinkSteps; ++step) {
        bspSetDriveLEDColor(slot, step % 2 == 0 ? kLedOff : kLedColourPowering);
        sysMsDelay(kBlinkStepMs);
    }
    sysMsDelay(kBlinkTotalMs - kBlinkSteps * kBlinkStepMs);
    bspSetDriveLEDColor(slot, kLedOff);
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"bspPowerAllDrives", shellRoutine(bspPowerAllDrives), nullptr, "Power all drives up",
         "Power up every present drive, blinking its LED.", "%s"},
        {"vpd", shellRoutine(vpd), nullptr, "Power all drives down", "Power down every present drive.", "%s"},
        {"showDrivesDetected", shellRoutine(showDrivesDetected), nullptr, "Show the drive slots",
         "Presence and power of every slot, and the clear-disk button.", "%s"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

} // namespace

int bspGetDrivesDetected(UINT32* detected)
{
    // The presence pin is active low: a slot holds a drive when its pin reads 0. The power pin is
    // the opposite, with 1 meaning on.
    UINT32 bits = slotsReading(&SLOT_TO_I2C_EXPANDER_MAP::diskPresence, false);
    if (bspIsMsataPresent() != 0) {
        bits |= msataBit();
    }
    *detected = bits;
    return 0;
}

int bspGetDrivesPowered(UINT32* powered)
{
    UINT32 bits = slotsReading(&SLOT_TO_I2C_EXPANDER_MAP::diskPower, true);
    if (bspGetGPIO(kMsataPowerGroup, kMsataPowerMask) != 0) {
        bits |= msataBit();
    }
    *powered = bits;
    return 0;
}

// Takes the state of all slots at once: a slot whose bit is clear is switched off, so callers must
// pass the full mask. Changes are gathered per expander and each port is written once. With slots
// 0 and 1 on pins 1 and 3 of one port, bits 0x1 gives mask 0x0A and value 0x02.
int bspSetDrivesPowered(UINT32 bits)
{
    UINT8 mask[kI2cExpandersMax] = {};
    UINT8 value[kI2cExpandersMax] = {};
    for (int s = 0; s < i2cExpanderTableSize; ++s) {
        const I2C_FUNCTION_REF& power = slotToI2CExpanderTable[s].diskPower;
        if (power.I2CExpanderNum >= UINT32(kI2cExpandersMax)) {
            continue;
        }
        UINT8 bit = UINT8(1u << power.bitPosition);
        mask[power.I2CExpanderNum] |= bit;
        if ((bits & (1u << s)) != 0) {
            value[power.I2CExpanderNum] |= bit;
        }
    }
    for (int e = 0; e < i2cExpanderNum; ++e) {
        if (mask[e] != 0) {
            writePort(e, mask[e], value[e]);
        }
    }
    // Without an mSATA slot the bit is 0 and the GPIO is left alone.
    if (msataBit() != 0) {
        bspSetGPIO(kMsataPowerGroup, kMsataPowerMask, (bits & msataBit()) != 0 ? 1 : 0);
    }
    return 0;
}

void bspCheckDrivesPowered(UINT32* detected, UINT32* powered)
{
    bspGetDrivesDetected(detected);
    bspGetDrivesPowered(powered);
}

int bspSetDrivePower(int slot, int on)
{
    if (slot < 0 || UINT32(slot) >= driveSlotsInUse()) {
        return -1;
    }
    // Held from the read of the mask to its write; otherwise two tasks switching different slots
    // could each write back an old mask and undo the other's change. bspSetDrivesPowered does not
    // take the semaphore itself.
    BspSemHold hold(drivePowerSem);
    UINT32 powered = 0;
    bspGetDrivesPowered(&powered);
    OxaPrintf("%s: Set power %s for slot %d  drivesPowered: 0x%x\n", "bspSetDrivePower", on != 0 ? "ON" : "OFF", slot,
              unsigned(powered));
    powered = on != 0 ? powered | (1u << slot) : powered & ~(1u << slot);
    bspSetDrivesPowered(powered);
    lastPowerTime = ULONG(vx::tickGet());
    return 0;
}

int bspGetDrivePower(int slot)
{
    UINT32 powered = 0;
    bspGetDrivesPowered(&powered);
    OxaPrintf("^^^^^^^^^^^^^^^^^^^^^ bspGetDrivePower() for slot %d  drivesPowered: 0x%x ^^^^^^^^^^^^^^\n", slot,
              unsigned(powered));
    // The range test comes before the shift, which is undefined for a negative count or one of 32
    // and more. Such slots report off.
    return slot >= 0 && slot < 32 && (powered & (1u << slot)) != 0 ? DISK_POWER_STATE_ON : DISK_POWER_STATE_OFF;
}

void bspPowerAllDrives()
{
    UINT32 detected = 0;
    UINT32 powered = 0;
    bspCheckDrivesPowered(&detected, &powered);
    for (int slot = 0; UINT32(slot) < driveSlotsInUse(); ++slot) {
        if (!present(detected, slot)) {
            bspSetDriveLEDColor(slot, kLedOff);
            printf("Drive %d not present\n", slot);
            continue;
        }
        printf(present(powered, slot) ? "Drive %d already powered up\n" : "Powering up drive %d\n", slot);
        bspSetDriveLEDColor(slot, kLedColourPowering);
        // Sent even to a drive that already has power. The blink that follows lasts about a
        // second, which spaces out the power-up of successive drives.
        bspSetDrivePower(slot, 1);
        blink(slot);
    }
}

void vpd()
{
    UINT32 detected = 0;
    UINT32 powered = 0;
    bspCheckDrivesPowered(&detected, &powered);
    // Works from the masks read before the loop; they choose the message, while the off command
    // goes to every present slot in use.
    for (int slot = 0; UINT32(slot) < driveSlotsInUse(); ++slot) {
        if (!present(detected, slot)) {
            printf("Drive %d not present\n", slot);
            continue;
        }
        printf(present(powered, slot) ? "Powering down drive %d\n" : "Drive %d already powered down\n", slot);
        bspSetDrivePower(slot, 0);
    }
}

void showDrivesDetected()
{
    UINT32 detected = 0;
    UINT32 powered = 0;
    bspCheckDrivesPowered(&detected, &powered);
    printf("%s:\n", "showDrivesDetected");
    printf("SATA drives detected...0x%08X\n", unsigned(detected));
    printf("SATA drives powered....0x%08X\n", unsigned(powered));
    // Lists the whole slot table, not just the slots in use as the two power commands do.
    for (int slot = 0; slot < i2cExpanderTableSize; ++slot) {
        printf("  Slot %d: ", slot);
        printf(present(detected, slot) ? "Present" : "Empty");
        printf(present(powered, slot) ? " Powered\n" : " Non-powered\n");
    }
    printf(" Clear-disk returned %d\n", bspGetClearDiskButtonState());
}

DiskPresence diskCheckPhysicalPresence(UINT32 slot)
{
    UINT32 detected = 0;
    if (bspGetDrivesDetected(&detected) != 0) {
        return DRIVE_PRESENCE_UNKNOWN;
    }
    return slot < 32 && (detected & (1u << slot)) != 0 ? DRIVE_PRESENT : DRIVE_NOT_PRESENT;
}

// Maps a controller unit and port to a number from 1 to 4: unit 0 gives 3 and 4, any other unit 1
// and 2. Every port but 0 counts as the second.
int ahciDriveRemap(int unit, int port)
{
    if (unit == 0) {
        return port == 0 ? 3 : 4;
    }
    return port == 0 ? 1 : 2;
}
